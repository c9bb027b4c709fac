"""read_reports on kel-report's sample files and on hand-written reports."""

import os
import pathlib
import tempfile
import unittest
import warnings

import keltiming

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "tools" / "kel-report" / "tests" / "data"
DATE = "Tue Dec 01 09:05:03 2026"


def timer(name, seconds, *children, **extra):
    return dict({"name": name, "seconds": seconds, "children": list(children)}, **extra)


def report_text(title, *lines):
    header = f"{title}    {DATE}"
    rule = len(header) + 1
    return "\n".join([header, "-" * rule, *lines, "=" * rule, "", "", ""])


# The heading and overhead line of earlier versions: seconds named no
# unit, in fields of fixed widths, and the memory went untold.
HEADING = ("     calls  threads       total        mean         min         max        self"
           "   share  depth  name")
OVERHEAD = "Timing overhead: 2603 starts, 2601 stops, about 6.1e-05 s"
# Those of today, in the same widths (the library makes each column as wide
# as its widest entry).
UNITS_HEADING = ("     calls  threads   total (s)    mean (s)     min (s)     max (s)    self (s)"
                 "   share  depth  name")
MEMORY_OVERHEAD = "Timing overhead: 2603 starts, 2601 stops, about 0.000061 s; timers hold about 1.5 KiB"


def overhead(starts, stops, seconds, timer_bytes=None, per_call_loops=False):
    return {"starts": starts, "stops": stops, "seconds": seconds, "timerBytes": timer_bytes,
            "perCallLoops": per_call_loops}


def summary_text(title, *lines, overhead=OVERHEAD, heading=HEADING):
    return report_text(title, heading, *lines, overhead)


def path_line(calls, threads, total, mean, low, high, own, share, depth, name):
    fields = "%10s %8s %11s %11s %11s %11s %11s %7s %6s  " % (
        calls, threads, total, mean, low, high, own, share, depth)
    return fields + "  " * (depth - 1) + name


def path(name, depth, calls, threads, total, mean, low, high, own, share, busiest=None):
    """A path as read_reports gives it; its busiest thread is its total unless
    given."""
    return {"name": name, "depth": depth, "calls": calls, "threads": threads, "total": total,
            "busiest": total if busiest is None else busiest, "mean": mean, "min": low, "max": high,
            "self": own, "share": share}


# A main thread's loop, a path whose only call was still running, and a task
# that eight worker threads ran with nothing open, as the library writes them.
LOOP_LINES = [
    "         1        1      4.2401      4.2401      4.2401      4.2401     0.12345   99.8%      1  Loop",
    "       200        1      1.2345   0.0061725   0.0051234    0.012345      1.2345   29.1%      2    Step",
    "         0        1           0           -           -           -           0    0.0%      2    Still running",
    "      2200        8     0.40117  0.00018235   0.0001021   0.0012345     0.40117    9.5%      1  Worker task",
]
LOOP_PATHS = [
    path("Loop", 1, 1, 1, 4.2401, 4.2401, 4.2401, 4.2401, 0.12345, 99.8),
    path("Step", 2, 200, 1, 1.2345, 0.0061725, 0.0051234, 0.012345, 1.2345, 29.1),
    path("Still running", 2, 0, 1, 0.0, None, None, None, 0.0, 0.0),
    path("Worker task", 1, 2200, 8, 0.40117, 0.00018235, 0.0001021, 0.0012345, 0.40117, 9.5),
]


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
            {"kind": "elapsed", "title": "Run 1", "date": DATE, "timers": [
                timer("Setup", 0.5),
                timer("Solve", 12.5, timer("Assemble", 3.25), unaccounted=9.25)]},
            {"kind": "elapsed", "title": "Run 2", "date": "Tue Dec 01 09:15:44 2026", "timers": [
                timer("Setup", 0.5),
                timer("Solve", 10.0, timer("Assemble", 3.0), timer("Iterate", 2.0), unaccounted=5.0)]},
        ])
        self.assertEqual(keltiming.read_reports(SAMPLES / "no-report.txt"), [])
        for name, message in [("garbage.kelreport.txt", r"garbage\.kelreport\.txt:4: not a timer line"),
                              ("truncated.kelreport.txt", r"truncated\.kelreport\.txt:1: .*no closing rule")]:
            with self.subTest(name=name), self.assertWarnsRegex(UserWarning, message + ".*; the report is skipped"):
                self.assertEqual(keltiming.read_reports(SAMPLES / name), [])

    def test_damaged_reports_skipped_with_a_warning_like_kel_report(self):
        # The same reports and lines as kel-report's own test of this file.
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            reports = keltiming.read_reports(SAMPLES / "damaged.kelreport.txt")
        self.assertEqual([report["title"] for report in reports], ["Run 1", "Run 4"])
        self.assertEqual([str(warning.message).split(SAMPLES.name + "/", 1)[1] for warning in caught], [
            "damaged.kelreport.txt:13: not a timer line: '  Solve: 3.2.5'; the report is skipped",
            "damaged.kelreport.txt:32: the report begun on this line has no closing rule; "
            "the report is skipped",
        ])
        with self.assertWarnsRegex(UserWarning, r"damaged-summary\.kelreport\.txt:12: '-' is not a "
                                                r"valid mean value; the report is skipped"):
            reports = keltiming.read_reports(SAMPLES / "damaged-summary.kelreport.txt")
        self.assertEqual([report["title"] for report in reports], ["Good", "After"])

    def test_a_report_cut_short_gives_way_to_the_next(self):
        cut = report_text("Cut", "  A: 1")
        text = report_text("One", "  A: 1") + cut[:cut.index("=")] + report_text("Two", "  B: 2")
        with self.assertWarnsRegex(UserWarning, r"report\.txt:7: the report begun on this line has "
                                                r"no closing rule; the report is skipped"):
            reports = self.read(text)
        self.assertEqual([report["title"] for report in reports], ["One", "Two"])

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
            ("another thread's timer under an adopted parent, not summed into a running one",
             ["  Solve: 1.5", "    Compute: 0.5 (thread 2)", "  Setup: 1", "      Work: 0.5 (thread 3)",
              "      Own: 0.25"],
             [timer("Solve", 1.5, timer("Compute", 0.5, thread=2)),
              timer("Setup", 1.0, timer("(running)", 0.25, timer("Work", 0.5, thread=3), timer("Own", 0.25),
                                        running=True))]),
            ("an odd indentation keeps its extra space",
             ["   Odd: 1"],
             [timer(" Odd", 1.0)]),
            ("no timers", [], []),
        ]
        for description, lines, expected in cases:
            with self.subTest(description):
                (report,) = self.read(report_text("Run    A", *lines))
                self.assertEqual(report, {"kind": "elapsed", "title": "Run    A", "date": DATE, "timers": expected})

    def test_line_ends_and_text_around_reports(self):
        text = "\n".join([
            "Notes before", f"Not a report    {DATE}", "---",
            report_text("One", "  A: 1"), "between",
            report_text("Two", "  B: 2"),
        ])
        expected = [{"kind": "elapsed", "title": "One", "date": DATE, "timers": [timer("A", 1.0)]},
                    {"kind": "elapsed", "title": "Two", "date": DATE, "timers": [timer("B", 2.0)]}]
        for line_end in ["\n", "\r\n", "\r\r\n"]:
            with self.subTest(line_end=line_end):
                self.assertEqual(self.read(text, line_end), expected)

    def test_summaries(self):
        cases = [
            ("paths of the main thread and of worker threads", LOOP_LINES, LOOP_PATHS),
            ("names with spaces, leading spaces, ': ' and '/', an empty name",
             [path_line(3, 1, "2", "0.66667", "0.5", "1", "1", "50.0%", 1, "Read: in/a b"),
              path_line(1, 1, "1", "1", "1", "1", "0.5", "25.0%", 2, "  Two leading"),
              path_line(1, 1, "0.5", "0.5", "0.5", "0.5", "0.5", "12.5%", 3, " Stop: 1"),
              path_line(2, 2, "1", "0.5", "0.5", "0.5", "1", "25.0%", 1, "")],
             [path("Read: in/a b", 1, 3, 1, 2.0, 0.66667, 0.5, 1.0, 1.0, 50.0),
              path("  Two leading", 2, 1, 1, 1.0, 1.0, 1.0, 1.0, 0.5, 25.0),
              path(" Stop: 1", 3, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 12.5),
              path("", 1, 2, 2, 1.0, 0.5, 0.5, 0.5, 1.0, 25.0)]),
            ("no share, numbers wider than their fields",
             [path_line(123456789012, 1, "1.2346e+05", "1e-06", "3e-07", "2.5e-06", "1.2346e+05",
                        "-", 1, "Many")],
             [path("Many", 1, 123456789012, 1, 123460.0, 1e-06, 3e-07, 2.5e-06, 123460.0, None)]),
            ("no paths", [], []),
        ]
        forms = [("seconds named by their unit", UNITS_HEADING, MEMORY_OVERHEAD, 1536.0),
                 ("the form of earlier versions", HEADING, OVERHEAD, None)]
        for form, heading, overhead_line, timer_bytes in forms:
            for description, lines, expected in cases:
                with self.subTest(form=form, case=description):
                    (report,) = self.read(summary_text("Loop    run", *lines, overhead=overhead_line,
                                                       heading=heading))
                    self.assertEqual(report, {"kind": "summary", "title": "Loop    run", "date": DATE,
                                              "paths": expected,
                                              "overhead": overhead(2603, 2601, 6.1e-05, timer_bytes)})

    def test_fixed_decimals_and_the_timers_memory(self):
        heading = ("calls  threads    total (s)        mean (s)         min (s)         max (s)     self (s)"
                   "  share  depth  name")
        line = ("    3        1  0.000000031  0.000000010333  0.000000010000  0.000000011000  0.000000031"
                "   0.0%      1  Tiny")
        cases = [
            ("about 0.0000012 s; timers hold about 880 bytes", 880.0, False),
            ("about 0.72 s; timers hold about 46 MiB (aggregating loops would bound it)", 46.0 * 2 ** 20, True),
            ("about 12 s; timers hold about 2.5 GiB (aggregating loops would bound it)", 2.5 * 2 ** 30, True),
        ]
        for tail, timer_bytes, per_call_loops in cases:
            with self.subTest(tail):
                (report,) = self.read(report_text("Fine", heading, line, "Timing overhead: 3 starts, 3 stops, " + tail))
                self.assertEqual(report["paths"], [path("Tiny", 1, 3, 1, 3.1e-08, 1.0333e-08, 1e-08, 1.1e-08,
                                                        3.1e-08, 0.0)])
                self.assertEqual(report["overhead"]["timerBytes"], timer_bytes)
                self.assertEqual(report["overhead"]["perCallLoops"], per_call_loops)
        for tail in ["about 0.72 s; timers hold about 46 MB", "about 0.72 s; timers hold about many KiB",
                     "about 0.72 s; timers hold 46 MiB"]:
            with self.subTest(tail), self.assertWarnsRegex(UserWarning, r":5: not a 'Timing overhead' line"):
                self.assertEqual(self.read(report_text("Fine", heading, line,
                                                       "Timing overhead: 3 starts, 3 stops, " + tail)), [])

    def test_both_forms_of_kel_reports_samples_read_alike(self):
        # Each sample of the earlier form beside the same reports in the form
        # of today: only the memory differs.
        for earlier, today in [("threads.kelreport.txt", "threads-seconds.kelreport.txt"),
                               ("adopted.kelreport.txt", "adopted-seconds.kelreport.txt")]:
            with self.subTest(today):
                old, new = keltiming.read_reports(SAMPLES / earlier), keltiming.read_reports(SAMPLES / today)
                self.assertEqual(len(old), len(new))
                for a, b in zip(old, new):
                    if a["kind"] == "summary":
                        self.assertIsNone(a["overhead"]["timerBytes"])
                        self.assertIsNotNone(b["overhead"]["timerBytes"])
                        a["overhead"]["timerBytes"] = b["overhead"]["timerBytes"]
                    self.assertEqual(a, b)

    def test_a_summary_of_threads_that_adopted_a_context_reads_its_busiest_column(self):
        # As the library writes it: three workers ran Compute under Solve.
        heading = HEADING.replace("       total", "       total     busiest")
        lines = [
            "         1        1   0.0015162   0.0015162   0.0015162   0.0015162   0.0015162   0.0015162"
            "   88.8%      1  Solve",
            "         3        3  5.7087e-05  2.8965e-05  1.9029e-05   7.254e-06  2.8965e-05  5.7087e-05"
            "    1.7%      2    Compute",
            "         0        2           0           0           -           -           -           0"
            "    0.0%      2    Still running",
        ]
        expected = [
            dict(path("Solve", 1, 1, 1, 0.0015162, 0.0015162, 0.0015162, 0.0015162, 0.0015162, 88.8),
                 busiest=0.0015162),
            dict(path("Compute", 2, 3, 3, 5.7087e-05, 1.9029e-05, 7.254e-06, 2.8965e-05, 5.7087e-05, 1.7),
                 busiest=2.8965e-05),
            dict(path("Still running", 2, 0, 2, 0.0, None, None, None, 0.0, 0.0), busiest=0.0),
        ]
        for form, heading_line in [("the form of earlier versions", heading),
                                   ("seconds named by their unit",
                                    UNITS_HEADING.replace("   total (s)", "   total (s) busiest (s)"))]:
            with self.subTest(form):
                (report,) = self.read(report_text("Threads", heading_line, *lines, OVERHEAD))
                self.assertEqual(report["paths"], expected)
        damaged = [
            (lines[0].replace("0.0015162   0.0015162   0.0015162", "0.0015162           -   0.0015162", 1),
             r":4: '-' is not a valid busiest value"),
            (path_line(1, 1, "1", "1", "1", "1", "1", "50.0%", 1, "Nine fields"),
             r":4: not a summary path line"),
            (lines[0].replace("0.0015162   0.0015162", "0.0015162   0.0015163", 1),
             r":4: '0.0015163' is not a valid busiest value"),
        ]
        for line, message in damaged:
            with self.subTest(line=line), self.assertWarnsRegex(UserWarning, message):
                self.assertEqual(self.read(report_text("Run", heading, line, OVERHEAD)), [])

    def test_the_sample_of_a_team_of_threads_that_adopted_a_context(self):
        # kel-report's sample, as the library wrote it: a solve on one thread,
        # then on a team of four whose threads adopted the step's context.
        one, team = keltiming.read_reports(SAMPLES / "adopted.kelreport.txt")
        self.assertEqual((one["title"], team["title"]), ("One thread", "Team of four"))
        self.assertEqual([(p["name"], p["threads"], p["busiest"]) for p in one["paths"]],
                         [(p["name"], 1, p["total"]) for p in one["paths"]])
        self.assertEqual(one["paths"][3], path("Compute", 3, 12, 1, 0.12232, 0.010193, 0.0041407,
                                               0.016218, 0.061332, 72.3))
        self.assertEqual(team["paths"], [
            path("Setup", 1, 1, 1, 0.020103, 0.020103, 0.020103, 0.020103, 0.020103, 21.1),
            path("Solve", 1, 1, 1, 0.064128, 0.064128, 0.064128, 0.064128, 9.277e-06, 67.2),
            path("Step", 2, 3, 1, 0.064119, 0.021373, 0.021317, 0.021482, 0.036449, 67.2),
            path("Compute", 3, 12, 4, 0.12209, 0.010174, 0.0041401, 0.016158, 0.061042, 50.8,
                 busiest=0.048454),
            path("Kernel", 4, 12, 4, 0.061048, 0.0050874, 0.0020679, 0.0080789, 0.061048, 25.4,
                 busiest=0.024231),
            path("Halo exchange", 3, 3, 1, 0.01524, 0.0050801, 0.0050702, 0.0050946, 0.01524, 16.0),
            path("Output", 1, 1, 1, 0.010082, 0.010082, 0.010082, 0.010082, 0.010082, 10.6),
        ])
        self.assertEqual(team["overhead"], overhead(33, 33, 1.1e-05))

    def test_the_sample_summaries_of_each_rank_and_of_threads(self):
        # kel-report's samples that the cases above leave unread: per summary
        # its title, each path's name, depth, calls and total, and the
        # starts and stops; the elapsed report before a summary is read too.
        halo = "Halo exchange: send/recv"
        cases = [
            ("summary-rank-0.kelreport.txt",
             [("heat-mpi rank 0 of 3", [("Solve", 1, 1, 4.0), (halo, 2, 10, 2.0), ("Output", 1, 1, 1.0)], 24)]),
            ("summary-rank-1.kelreport.txt",
             [("heat-mpi rank 1 of 3", [("Solve", 1, 1, 6.0), (halo, 2, 10, 5.0), ("Output", 1, 1, 1.0)], 24)]),
            ("summary-rank-2.kelreport.txt",
             [("heat-mpi rank 2 of 3", [("Solve", 1, 1, 5.0), (halo, 2, 10, 3.0)], 24)]),
            ("threads-seconds.kelreport.txt",
             [("Setup run", None, None),
              ("Threads", [("Loop", 1, 1, 4.2401), ("Step", 2, 200, 1.2345), ("Still running", 2, 0, 0.0),
                           ("Worker task", 1, 2200, 0.40117)], 2603)]),
        ]
        for name, expected in cases:
            with self.subTest(name):
                read = [(report["title"],
                         [(p["name"], p["depth"], p["calls"], p["total"]) for p in report["paths"]]
                         if report["kind"] == "summary" else None,
                         report["overhead"]["starts"] if report["kind"] == "summary" else None)
                        for report in keltiming.read_reports(SAMPLES / name)]
                self.assertEqual(read, expected)

    def test_both_kinds_in_one_file(self):
        text = "".join([report_text("One", "  A: 1"), summary_text("Two", *LOOP_LINES),
                        report_text("Three", "  B: 2"),
                        summary_text("Four", overhead="Timing overhead: 0 starts, 0 stops, about 0 s")])
        for line_end in ["\n", "\r\n"]:
            with self.subTest(line_end=line_end):
                self.assertEqual(self.read(text, line_end), [
                    {"kind": "elapsed", "title": "One", "date": DATE, "timers": [timer("A", 1.0)]},
                    {"kind": "summary", "title": "Two", "date": DATE, "paths": LOOP_PATHS,
                     "overhead": overhead(2603, 2601, 6.1e-05)},
                    {"kind": "elapsed", "title": "Three", "date": DATE, "timers": [timer("B", 2.0)]},
                    {"kind": "summary", "title": "Four", "date": DATE, "paths": [],
                     "overhead": overhead(0, 0, 0.0)},
                ])

    def test_damaged_summaries_name_the_line(self):
        good = path_line(1, 1, "1", "1", "1", "1", "1", "50.0%", 1, "A")
        cases = [
            ("'-' where a call completed",
             [path_line(1, 1, "1", "-", "1", "1", "1", "50.0%", 1, "A"), OVERHEAD],
             r":4: '-' is not a valid mean value"),
            ("a min where no call completed",
             [path_line(0, 1, "0", "-", "0.5", "-", "0", "0.0%", 1, "A"), OVERHEAD],
             r":4: '0.5' is not a valid min value"),
            ("calls not a count", [path_line("1.5", 1, "1", "1", "1", "1", "1", "50.0%", 1, "A"),
                                   OVERHEAD],
             r":4: '1.5' is not a valid calls value"),
            ("a share without its percent sign",
             [path_line(1, 1, "1", "1", "1", "1", "1", "50.0", 1, "A"), OVERHEAD],
             r":4: '50.0' is not a valid share value"),
            ("depth 0", [path_line(1, 1, "1", "1", "1", "1", "1", "50.0%", 0, "A"), OVERHEAD],
             r":4: '0' is not a valid depth value"),
            ("a level skipped",
             [good, path_line(1, 1, "1", "1", "1", "1", "1", "50.0%", 3, "B"), OVERHEAD],
             r":5: a path at depth 3 follows one at depth 1"),
            ("a name not indented as deep as its depth",
             [good, path_line(1, 1, "1", "1", "1", "1", "1", "50.0%", 1, "B").replace("  1  B", "  2  B"),
              OVERHEAD],
             r":5: the name of a path at depth 2 does not follow its indentation"),
            ("too few fields", ["         1        1      0.5", OVERHEAD], r":4: not a summary path line"),
            ("an empty line", ["", good, OVERHEAD], r":4: not a summary path line"),
            ("no overhead line", [good], r":5: the summary ends without its 'Timing overhead' line"),
            ("a path after the overhead line", [OVERHEAD, good],
             r":4: not a summary path line"),
            ("a damaged overhead line", [good, "Timing overhead: many starts, 2 stops, about 1e-06 s"],
             r":5: not a 'Timing overhead' line"),
        ]
        for description, lines, message in cases:
            with self.subTest(description), self.assertWarnsRegex(UserWarning, message):
                self.assertEqual(self.read(report_text("Run", HEADING, *lines) + report_text("After", "  A: 1")),
                                 [{"kind": "elapsed", "title": "After", "date": DATE, "timers": [timer("A", 1.0)]}])
        with self.assertWarnsRegex(UserWarning, r":1: the report begun on this line has no closing rule"):
            text = summary_text("Run", good)
            self.assertEqual(self.read(text[:text.index("=")]), [])

    def test_damaged_timer_lines_name_the_line(self):
        cases = [
            ("  Solve: -1", ":3: not a timer line"),
            ("  Solve: nan", ":3: not a timer line"),
            ("  Solve 1", ":3: not a timer line"),
            ("Solve: 1", ":3: not a timer line"),
        ]
        for line, message in cases:
            with self.subTest(line=line), self.assertWarnsRegex(UserWarning, message):
                self.assertEqual(self.read(report_text("Run", line)), [])
        with self.assertRaisesRegex(OSError, "missing"):
            keltiming.read_reports(self.directory / "missing.txt")


if __name__ == "__main__":
    unittest.main()
