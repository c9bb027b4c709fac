"""read_reports on kel-report's sample files and on hand-written reports."""

import os
import pathlib
import tempfile
import unittest

import keltiming

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "tools" / "kel-report" / "tests" / "data"
DATE = "Tue Dec 01 09:05:03 2026"


def timer(name, seconds, *children, **extra):
    return dict({"name": name, "seconds": seconds, "children": list(children)}, **extra)


def report_text(title, *lines):
    header = f"{title}    {DATE}"
    rule = len(header) + 1
    return "\n".join([header, "-" * rule, *lines, "=" * rule, "", "", ""])


class ReadReportsTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = pathlib.Path(directory.name)

    def read(self, text, line_end="\n"):
        path = self.directory / "report.txt"
        path.write_bytes(text.replace("\n", line_end).encode("utf-8"))
        return keltiming.read_reports(path)

    def test_kel_report_samples(self):
        self.assertEqual(keltiming.read_reports(SAMPLES / "two-runs.kelreport.txt"), [
            {"title": "Run 1", "date": DATE, "timers": [
                timer("Setup", 0.5),
                timer("Solve", 12.5, timer("Assemble", 3.25), unaccounted=9.25)]},
            {"title": "Run 2", "date": "Tue Dec 01 09:15:44 2026", "timers": [
                timer("Setup", 0.5),
                timer("Solve", 10.0, timer("Assemble", 3.0), timer("Iterate", 2.0), unaccounted=5.0)]},
        ])
        self.assertEqual(keltiming.read_reports(SAMPLES / "no-report.txt"), [])
        for name, message in [("garbage.kelreport.txt", r"garbage\.kelreport\.txt:4: not a timer line"),
                              ("truncated.kelreport.txt", r"truncated\.kelreport\.txt:1: .*no closing rule")]:
            with self.subTest(name=name), self.assertRaisesRegex(ValueError, message):
                keltiming.read_reports(SAMPLES / name)

    def test_timer_lines(self):
        cases = [
            ("a section after an empty line, exponents",
             ["  Setup: 0.5", "", "  Phase: 1.2346e+05", "    Part: 2", "    Unaccounted: 1.2344e+05"],
             [timer("Setup", 0.5), timer(" Phase", 123460.0, timer("Part", 2.0), unaccounted=123440.0)]),
            ("seconds after the last ': '",
             ["  Key: value: 1.5"],
             [timer("Key: value", 1.5)]),
            ("Unaccounted read as a timer where it cannot be a remainder",
             ["  Unaccounted: 1", "  A: 3", "    Unaccounted: 1", "  B: 3", "    C: 1",
              "    Unaccounted: 2", "      D: 1"],
             [timer("Unaccounted", 1.0), timer("A", 3.0, timer("Unaccounted", 1.0)),
              timer("B", 3.0, timer("C", 1.0), timer("Unaccounted", 2.0, timer("D", 1.0)))]),
            ("a timer without its own line",
             ["  Setup: 1", "      Deep: 0.5", "      Deeper: 0.25", "  Next: 2"],
             [timer("Setup", 1.0, timer("(running)", 0.75, timer("Deep", 0.5), timer("Deeper", 0.25),
                                        running=True)),
              timer("Next", 2.0)]),
            ("an odd indentation keeps its extra space",
             ["   Odd: 1"],
             [timer(" Odd", 1.0)]),
            ("no timers", [], []),
        ]
        for description, lines, expected in cases:
            with self.subTest(description):
                (report,) = self.read(report_text("Run    A", *lines))
                self.assertEqual(report, {"title": "Run    A", "date": DATE, "timers": expected})

    def test_line_ends_and_text_around_reports(self):
        text = "\n".join([
            "Notes before", f"Not a report    {DATE}", "---",
            report_text("One", "  A: 1"), "between",
            report_text("Two", "  B: 2"),
        ])
        expected = [{"title": "One", "date": DATE, "timers": [timer("A", 1.0)]},
                    {"title": "Two", "date": DATE, "timers": [timer("B", 2.0)]}]
        for line_end in ["\n", "\r\n", "\r\r\n"]:
            with self.subTest(line_end=line_end):
                self.assertEqual(self.read(text, line_end), expected)

    def test_errors_name_the_line(self):
        cases = [
            ("  Solve: -1", ":3: not a timer line"),
            ("  Solve: nan", ":3: not a timer line"),
            ("  Solve 1", ":3: not a timer line"),
            ("Solve: 1", ":3: not a timer line"),
        ]
        for line, message in cases:
            with self.subTest(line=line), self.assertRaisesRegex(ValueError, message):
                self.read(report_text("Run", line))
        with self.assertRaisesRegex(OSError, "missing"):
            keltiming.read_reports(self.directory / "missing.txt")


if __name__ == "__main__":
    unittest.main()
