"""The wrappers, their per-thread stack and the context manager, against the
real library (found as keltiming finds it, e.g. by KELTIMING_LIBRARY). The
same tests run against the C extension and against ctypes: CTest names the
one it expects in KELTIMING_EXPECTED_BINDING."""

import inspect
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import keltiming

PAUSE = 0.02  # seconds: long enough to be listed in a report (over 1 ms)


def setUpModule():
    # The tests switch timing on themselves; after a clear it is off.
    os.environ.pop("KEL_ENABLE_TIMING_ANALYSIS", None)


class TimingCase(unittest.TestCase):
    def setUp(self):
        keltiming.clear_timing()
        keltiming.start_timing()
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.report_file = pathlib.Path(directory.name, "timing.kelreport.txt")

    def tearDown(self):
        keltiming.clear_timing()

    def assertStackEmpty(self):
        with self.assertRaisesRegex(ValueError, "no timer started from this thread is open"):
            keltiming.stop_timer("anything")


class WrapperTest(TimingCase):
    def test_nested_timers_report_and_read_back(self):
        keltiming.start_timer("Solve")
        keltiming.start_timer("Assemble")
        time.sleep(PAUSE)
        keltiming.stop_timer("Assemble")
        time.sleep(PAUSE)
        keltiming.stop_timer("Solve")

        assemble, solve = keltiming.elapsed("Assemble"), keltiming.elapsed("Solve")
        self.assertIsInstance(assemble, float)
        self.assertGreaterEqual(assemble, PAUSE * 0.9)
        self.assertGreaterEqual(solve, assemble + PAUSE * 0.9)
        self.assertEqual(keltiming.elapsed("Unknown"), 0.0)

        keltiming.report(self.report_file, "Python run", clear=True)
        self.assertEqual(keltiming.elapsed("Solve"), 0.0)  # cleared, and off again
        keltiming.report(self.report_file, "Not written")

        (report,) = keltiming.read_reports(self.report_file)
        self.assertEqual(report["title"], "Python run")
        self.assertRegex(report["date"], r"^\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}$")
        (timer,) = report["timers"]
        self.assertEqual((timer["name"], [child["name"] for child in timer["children"]]),
                         ("Solve", ["Assemble"]))
        self.assertAlmostEqual(timer["seconds"], solve, delta=0.002)
        self.assertAlmostEqual(timer["children"][0]["seconds"], assemble, delta=0.002)
        self.assertAlmostEqual(timer["unaccounted"], solve - assemble, delta=0.003)

    def test_names_titles_and_paths_of_each_accepted_type(self):
        keltiming.start_timer(" Phase")  # a section of the report
        keltiming.start_timer("Wärme")
        time.sleep(PAUSE)
        keltiming.stop_timer("Wärme".encode("utf-8"))
        keltiming.stop_timer(b" Phase")
        self.assertGreater(keltiming.elapsed("W\u00e4rme"), 0.0)
        self.assertEqual(keltiming.elapsed("Phase"), 0.0)  # the space is part of the name

        keltiming.report(str(self.report_file), "Titel \u00fc")
        keltiming.report(os.fsencode(self.report_file), b"Bytes")
        first, second = keltiming.read_reports(self.report_file)
        self.assertEqual((first["title"], second["title"]), ("Titel \u00fc", "Bytes"))
        self.assertEqual(first["timers"][0]["name"], " Phase")
        self.assertEqual(first["timers"][0]["children"][0]["name"], "W\u00e4rme")

    def test_bad_arguments_raise_before_the_library_is_called(self):
        cases = [
            (keltiming.start_timer, ("A\0B",), ValueError),
            (keltiming.stop_timer, (b"\0",), ValueError),
            (keltiming.elapsed, ("A\0",), ValueError),
            (keltiming.start_timer, (None,), TypeError),
            (keltiming.elapsed, (42,), TypeError),
            (keltiming.report, ("file\0", "Title"), ValueError),
            (keltiming.report, (self.report_file, None), TypeError),
            (keltiming.timer, (None,), TypeError),
            (keltiming.report_summary, ("file\0", "Title"), ValueError),
            (keltiming.report_summary, (self.report_file, None), TypeError),
            (keltiming.report_summary, (42, "Title"), TypeError),
            (keltiming.aggregate_timing, (None,), TypeError),
            (keltiming.aggregate_timing, ("on",), TypeError),
        ]
        for function, arguments, error in cases:
            with self.subTest(function=function.__name__, arguments=arguments):
                self.assertRaises(error, function, *arguments)
        self.assertStackEmpty()
        self.assertFalse(self.report_file.exists())

    def test_a_report_of_a_running_timer_reads_back_with_a_placeholder(self):
        keltiming.start_timer("Outer")
        keltiming.start_timer("Inner")
        time.sleep(PAUSE)
        keltiming.stop_timer("Inner")
        keltiming.report(self.report_file, "While running")
        keltiming.stop_timer("Outer")

        (report,) = keltiming.read_reports(self.report_file)
        (placeholder,) = report["timers"]
        self.assertEqual((placeholder["name"], placeholder["running"]), ("(running)", True))
        self.assertEqual([child["name"] for child in placeholder["children"]], ["Inner"])
        self.assertEqual(placeholder["seconds"], placeholder["children"][0]["seconds"])


class SummaryTest(TimingCase):
    """What the statistics report holds is the library's to check; here the
    calls and their arguments."""

    def test_aggregation_and_the_summary_take_each_accepted_argument(self):
        for on in (True, False, 1, 0):
            with self.subTest(on=on):
                self.assertIsNone(keltiming.aggregate_timing(on))
                with keltiming.timer("Step"):
                    pass
        self.assertIsNone(keltiming.report_summary(self.report_file, "Summary"))
        self.assertIsNone(keltiming.report_summary(str(self.report_file), b"Bytes", clear=False))
        self.assertIsNone(keltiming.report_summary(os.fsencode(self.report_file), "Titel \u00fc"))

    def test_a_clearing_summary_forgets_this_threads_open_timers(self):
        keltiming.start_timer("Open")
        keltiming.report_summary(self.report_file, "Summary", clear=True)
        self.assertStackEmpty()


class TraceTest(TimingCase):
    def test_a_trace_replaces_its_file_with_an_event_per_timer(self):
        trace_file = self.report_file.with_suffix(".json")
        trace_file.write_text("an older file")
        with keltiming.timer("Solve"):
            keltiming.start_timer("Open")
            keltiming.report_trace(trace_file, clear=True)
        self.assertStackEmpty()
        events = json.loads(trace_file.read_text())["traceEvents"]
        timers = {event["name"]: event for event in events if event["ph"] == "X"}
        self.assertEqual(set(timers), {"Solve", "Open"})
        self.assertTrue(timers["Open"]["args"]["running"])


class StopCheckTest(TimingCase):
    """A wrong stop would end the process inside the library: the test
    process surviving each case shows the check came first."""

    def test_a_stop_that_does_not_match_raises_and_changes_nothing(self):
        cases = [
            ([], "A", "no timer started from this thread is open"),
            (["A"], "a", "does not match the innermost open timer 'A'"),
            (["A"], "A ", "does not match"),
            (["A", "B"], "A", "does not match the innermost open timer 'B'"),
        ]
        for started, stopped, message in cases:
            with self.subTest(started=started, stopped=stopped):
                for name in started:
                    keltiming.start_timer(name)
                with self.assertRaisesRegex(ValueError, message):
                    keltiming.stop_timer(stopped)
                for name in reversed(started):
                    keltiming.stop_timer(name)
                self.assertStackEmpty()

    def test_a_stop_the_library_refuses_raises_naming_both_timers(self):
        # Started while off, so the library ignored it; the stack has it.
        keltiming.start_timer("Outer")
        keltiming.stop_timing()
        keltiming.start_timer("Ignored")
        keltiming.start_timing()
        with self.assertRaisesRegex(ValueError, r"stop_timer\('Ignored'\) refused by the library: "
                                                r"the innermost open timer is 'Outer'"):
            keltiming.stop_timer("Ignored")
        with self.assertRaisesRegex(ValueError, "refused by the library"):
            keltiming.stop_timer("Ignored")  # nothing changed

    def test_each_thread_stops_only_what_it_started(self):
        keltiming.start_timer("Main")
        errors = []

        def stop_from_another_thread():
            try:
                keltiming.stop_timer("Main")
            except ValueError as error:
                errors.append(error)

        thread = threading.Thread(target=stop_from_another_thread)
        thread.start()
        thread.join()
        self.assertEqual(len(errors), 1)
        keltiming.stop_timer("Main")

    def test_a_thread_that_ends_with_timers_open_leaves_the_others_alone(self):
        def leave_open():
            keltiming.start_timer("Worker")
            with keltiming.timer("Block"):
                keltiming.start_timer("Inner")
                keltiming.stop_timer("Inner")

        keltiming.start_timer("Main")
        for _ in range(3):
            thread = threading.Thread(target=leave_open)
            thread.start()
            thread.join()
        keltiming.stop_timer("Main")
        self.assertStackEmpty()
        self.assertGreater(keltiming.elapsed("Block"), 0.0)
        self.assertEqual(keltiming.elapsed("Worker"), 0.0)  # still running

    def test_clears_forget_the_open_timers_of_every_thread(self):
        clears = [
            keltiming.clear_timing,
            lambda: keltiming.report(self.report_file, "Run", clear=True),
            lambda: keltiming.report_summary(self.report_file, "Run", clear=True),
        ]
        for clear in clears:
            with self.subTest(clear=clear):
                keltiming.start_timing()
                keltiming.start_timer("A")
                thread = threading.Thread(target=clear)
                thread.start()
                thread.join()
                self.assertStackEmpty()
                # The library agrees: the fresh registry has nothing open.
                keltiming.start_timing()
                keltiming.start_timer("B")
                keltiming.stop_timer("B")


class ContextManagerTest(TimingCase):
    def test_the_body_raising_stops_its_timer_and_those_it_left_open(self):
        with self.assertRaisesRegex(RuntimeError, "from the body"):
            with keltiming.timer("Solve"):
                keltiming.start_timer("Iterate")
                keltiming.start_timer("Step")
                time.sleep(PAUSE)
                raise RuntimeError("from the body")
        self.assertStackEmpty()
        for name in ("Solve", "Iterate", "Step"):
            self.assertGreater(keltiming.elapsed(name), 0.0, name)

    def test_returning_with_a_timer_left_open_raises(self):
        with self.assertRaisesRegex(ValueError, "innermost open timer 'Forgotten'"):
            with keltiming.timer("Solve"):
                keltiming.start_timer("Forgotten")
        keltiming.stop_timer("Forgotten")
        keltiming.stop_timer("Solve")
        self.assertStackEmpty()

    def test_a_timer_already_stopped_or_cleared_is_left_alone(self):
        with keltiming.timer("Outer"):
            with keltiming.timer("Solve"):
                keltiming.stop_timer("Solve")
            keltiming.stop_timer("Outer")
        self.assertStackEmpty()
        with keltiming.timer("Solve"):
            keltiming.clear_timing()
        self.assertStackEmpty()

    def test_decorator_times_every_call_also_recursive_and_raising(self):
        @keltiming.timer("Step")
        def step(depth):
            time.sleep(PAUSE / 4)
            if depth == 0:
                raise KeyError("bottom")
            return step(depth - 1)

        with self.assertRaises(KeyError):
            step(3)
        self.assertStackEmpty()
        self.assertGreaterEqual(keltiming.elapsed("Step"), PAUSE * 0.9)

        keltiming.report(self.report_file, "Steps")
        depth, timers = 0, keltiming.read_reports(self.report_file)[0]["timers"]
        while timers:
            self.assertEqual(timers[0]["name"], "Step")
            depth, timers = depth + 1, timers[0]["children"]
        self.assertEqual(depth, 4)

    def test_decorator_keeps_the_functions_name_documentation_and_signature(self):
        def solve(grid, steps=10, *rest, tolerance: float = 1e-6, **options) -> int:
            """Solves."""
            return steps

        timed = keltiming.timer("Solve")(solve)
        for attribute in ("__name__", "__qualname__", "__doc__", "__module__", "__annotations__"):
            self.assertEqual(getattr(timed, attribute), getattr(solve, attribute), attribute)
        self.assertIs(timed.__wrapped__, solve)
        self.assertEqual(inspect.signature(timed), inspect.signature(solve))
        self.assertEqual(timed(None, steps=3), 3)
        self.assertGreater(keltiming.elapsed("Solve"), 0.0)
        self.assertEqual(keltiming.timer("Solve").name, "Solve")

        class Plate:
            @keltiming.timer("Method")
            def area(self, scale=1):
                return 4 * scale
        self.assertEqual(Plate().area(2), 8)  # binds as a method
        self.assertGreater(keltiming.elapsed("Method"), 0.0)

    def test_a_subclass_times_as_timer_does(self):
        class Phase(keltiming.timer):
            def __init__(self, number):
                super().__init__(f"Phase {number}")

        with Phase(1):
            with Phase(number=2) as inner:
                self.assertEqual(inner.name, "Phase 2")
        self.assertEqual(Phase(3)(lambda: 42)(), 42)
        self.assertStackEmpty()
        for name in ("Phase 1", "Phase 2", "Phase 3"):
            self.assertGreater(keltiming.elapsed(name), 0.0, name)

    def test_one_object_entered_inside_itself(self):
        solve = keltiming.timer("Solve")
        with solve:
            with solve:
                time.sleep(PAUSE)
        self.assertStackEmpty()
        self.assertGreater(keltiming.elapsed("Solve"), 0.0)


class LibraryLookupTest(unittest.TestCase):
    """A fresh interpreter for each case: the library is loaded once."""

    @staticmethod
    def run_python(code, path, library=None):
        environment = dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1")
        environment.pop("KELTIMING_LIBRARY", None)
        if library is not None:
            environment["KELTIMING_LIBRARY"] = library
        return subprocess.run([sys.executable, "-c", code], env=environment, cwd=path,
                              capture_output=True, text=True, timeout=60)

    def package_directory(self):
        return os.path.dirname(os.path.dirname(os.path.abspath(keltiming.__file__)))

    def test_a_missing_library_is_named_on_first_use_not_on_import(self):
        result = self.run_python(
            "import keltiming\nkeltiming.read_reports(__import__('os').devnull)\n"
            "keltiming.start_timing()\n",
            self.package_directory(), library="/nonexistent/libKelTiming.211.so")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("OSError", result.stderr)
        self.assertIn("/nonexistent/libKelTiming.211.so: not found", result.stderr)

    def test_the_library_beside_the_package_is_found(self):
        import shutil
        from keltiming import _library
        loaded = _library.library()._name
        with tempfile.TemporaryDirectory() as directory:
            shutil.copytree(os.path.dirname(keltiming.__file__),
                            os.path.join(directory, "keltiming"),
                            ignore=shutil.ignore_patterns("__pycache__", "_installed.py"))
            shutil.copy(loaded, os.path.join(directory, "keltiming", _library.FILE_NAME))
            result = self.run_python(
                "import keltiming\nkeltiming.start_timing()\n"
                "keltiming.start_timer('A')\nkeltiming.stop_timer('A')\n"
                "print(keltiming._library.library()._name)\n", directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(),
                             os.path.join(directory, "keltiming", _library.FILE_NAME))

    @unittest.skipUnless(os.environ.get("KELTIMING_EXPECTED_BINDING"), "run by CTest, which names it")
    def test_the_expected_binding_is_in_use_and_the_fallback_can_be_forced(self):
        self.assertEqual(keltiming.BINDING, os.environ["KELTIMING_EXPECTED_BINDING"])
        code = ("import keltiming\nkeltiming.start_timing()\nwith keltiming.timer('A'):\n"
                "    keltiming.stop_timer('B')\n")
        built = any(name.startswith("_native.") and not name.endswith(".c")
                    for name in os.listdir(os.path.dirname(keltiming.__file__)))
        for forced, binding in (("", "native" if built else "ctypes"), ("1", "ctypes")):
            with self.subTest(forced=forced):
                environment = dict(os.environ, KELTIMING_NO_EXTENSION=forced)
                environment.pop("PYTHONPATH", None)
                result = subprocess.run(
                    [sys.executable, "-c", "import keltiming; print(keltiming.BINDING)"],
                    env=dict(environment, PYTHONPATH=self.package_directory()),
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.stdout.strip(), binding, result.stderr)
                # A wrong stop raises in either, never ends the process.
                result = subprocess.run([sys.executable, "-c", code],
                                        env=dict(environment, PYTHONPATH=self.package_directory()),
                                        capture_output=True, text=True, timeout=60)
                self.assertIn("ValueError: stop_timer('B') does not match the innermost open timer 'A'",
                              result.stderr)

    @unittest.skipUnless(os.environ.get("KELTIMING_VERSION"), "run by CTest, which sets the version")
    def test_version_is_the_library_version(self):
        self.assertEqual(keltiming.__version__, os.environ["KELTIMING_VERSION"])


if __name__ == "__main__":
    unittest.main()
