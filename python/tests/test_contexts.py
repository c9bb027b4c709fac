"""Timing contexts: threads that adopt the context of a running timer time
their work under it, refused adoptions raise, and a block of adopted gives the
thread back what it had adopted before. Run against the C extension and
against ctypes, as test_timing is."""

import os
import pathlib
import tempfile
import threading
import unittest

import keltiming

WAIT = 60  # seconds: only so that a broken test fails instead of hanging


def setUpModule():
    os.environ.pop("KEL_ENABLE_TIMING_ANALYSIS", None)


class Holder:
    """A thread that keeps a timer of its own running, ``name``, from
    entering to stop(); its context is the timer's."""

    def __init__(self, name):
        self.context = None
        self._error = None
        self._ready, self._release = threading.Event(), threading.Event()
        self._thread = threading.Thread(target=self._run, args=(name,))

    def _run(self, name):
        try:
            with keltiming.timer(name):
                self.context = keltiming.timing_context()
                self._ready.set()
                self._release.wait(WAIT)
        except BaseException as error:  # handed to the test's thread
            self._error = error
            self._ready.set()

    def __enter__(self):
        self._thread.start()
        self._ready.wait(WAIT)
        if self._error is not None:
            raise self._error
        return self

    def stop(self):
        self._release.set()
        self._thread.join(WAIT)
        if self._error is not None:
            raise self._error

    def __exit__(self, *exception):
        self.stop()


class ContextCase(unittest.TestCase):
    def setUp(self):
        keltiming.clear_timing()
        keltiming.start_timing()
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.report_file = pathlib.Path(directory.name, "contexts.kelreport.txt")

    def tearDown(self):
        # This thread back at its own top level for the tests that follow.
        keltiming.clear_timing()
        keltiming.adopt_timing_context(0)
        keltiming.clear_timing()

    def summary_paths(self):
        """The statistics report's paths as (path, calls, threads), the path
        its names joined by '/', in the report's order."""
        self.report_file.unlink(missing_ok=True)
        keltiming.report_summary(self.report_file, "Contexts")
        (summary,) = keltiming.read_reports(self.report_file)
        names, paths = [], []
        for row in summary["paths"]:
            del names[row["depth"] - 1:]
            names.append(row["name"])
            paths.append(("/".join(names), row["calls"], row["threads"]))
        return paths


class ContextTest(ContextCase):
    def test_the_context_names_the_innermost_open_timer(self):
        self.assertEqual(keltiming.timing_context(), 0)  # only the root is open
        with keltiming.timer("Solve"):
            solve = keltiming.timing_context()
            with keltiming.timer("Assemble"):
                assemble = keltiming.timing_context()
            self.assertEqual(keltiming.timing_context(), solve)
        self.assertEqual(keltiming.timing_context(), 0)
        self.assertIsInstance(solve, int)
        self.assertNotIn(0, (solve, assemble))
        self.assertNotEqual(solve, assemble)
        keltiming.stop_timing()
        with keltiming.timer("Off"):
            self.assertEqual(keltiming.timing_context(), 0)

    def test_workers_that_adopt_the_spawning_timers_context_time_one_path_under_it(self):
        workers, calls = 4, 3
        # How each worker adopts; with the block the spawning thread, which
        # has Solve open, times Compute inside one too.
        for aggregate in (False, True):
            for how in ("call", "block"):
                with self.subTest(aggregate=aggregate, how=how):
                    keltiming.clear_timing()
                    keltiming.start_timing()
                    keltiming.aggregate_timing(aggregate)
                    errors, gathered = [], threading.Barrier(workers, timeout=WAIT)

                    def compute(block):
                        try:
                            if block is None:
                                keltiming.adopt_timing_context(context)
                            else:
                                block.__enter__()
                            gathered.wait()  # every worker a thread of its own at once
                            for _ in range(calls):
                                with keltiming.timer("Compute"):
                                    pass
                            if block is not None:
                                block.__exit__(None, None, None)
                        except BaseException as error:
                            errors.append(error)

                    with keltiming.timer("Solve"):
                        context = keltiming.timing_context()
                        block = keltiming.adopted(context) if how == "block" else None
                        threads = [threading.Thread(target=compute, args=(block,))
                                   for _ in range(workers)]
                        for thread in threads:
                            thread.start()
                        if block is not None:
                            with block:
                                with keltiming.timer("Compute"):
                                    pass
                        for thread in threads:
                            thread.join(WAIT)
                    self.assertEqual(errors, [])
                    spawning = 1 if how == "block" else 0
                    self.assertEqual(self.summary_paths(), [
                        ("Solve", 1, 1),
                        ("Solve/Compute", workers * calls + spawning, workers + spawning),
                    ])

    def test_refused_adoptions_raise_and_leave_the_threads_timers_alone(self):
        def stopped():
            with keltiming.timer("Stopped"):
                return keltiming.timing_context()

        def cleared():
            keltiming.start_timer("Cleared")
            context = keltiming.timing_context()
            keltiming.clear_timing()
            keltiming.start_timing()
            return context

        with Holder("Elsewhere") as elsewhere:
            # The holder's timer is running in the first case only: the
            # clear discards it.
            cases = [
                (lambda: elsewhere.context, ["Own", "Inner"], ValueError,
                 r"\(\d+\): this thread has timers of its own open, the innermost is 'Inner'"),
                (stopped, [], ValueError, r"\(\d+\): the context is stale \(its timer has stopped"),
                (cleared, [], ValueError, r"\(\d+\): the context is stale"),
                (lambda: -1, [], ValueError, r"adopt_timing_context\(-1\): not a timing context"),
                (lambda: 1 << 64, [], ValueError, r"\(18446744073709551616\): not a timing context"),
                (lambda: "1", [], TypeError, ""),
                (lambda: 1.0, [], TypeError, ""),
                (lambda: None, [], TypeError, ""),
            ]
            for make, open_timers, error, message in cases:
                with self.subTest(context=make, open_timers=open_timers):
                    context = make()
                    for name in open_timers:
                        keltiming.start_timer(name)
                    with self.assertRaisesRegex(error, message):
                        keltiming.adopt_timing_context(context)
                    block = keltiming.adopted(context)
                    with self.assertRaisesRegex(error, message):
                        with block:
                            self.fail("entered a block that was refused")
                    with self.assertRaisesRegex(RuntimeError, "without being entered"):
                        block.__exit__(None, None, None)
                    for name in reversed(open_timers):
                        keltiming.stop_timer(name)
                    with self.assertRaisesRegex(ValueError, "no timer started from this thread"):
                        keltiming.stop_timer("anything")
            # Each refusal left this thread's timers at its own top level.
            with keltiming.timer("Alone"):
                pass
        self.assertIn(("Alone", 1, 1), self.summary_paths())


class AdoptedBlockTest(ContextCase):
    def test_leaving_adopts_again_what_the_thread_had_adopted(self):
        with Holder("First") as first, Holder("Second") as second:
            keltiming.adopt_timing_context(first.context)
            block = keltiming.adopted(second.context)
            with block as entered:
                self.assertIs(entered, block)
                self.assertEqual(keltiming.timing_context(), second.context)
                with keltiming.adopted(first.context):
                    with keltiming.timer("Deep"):
                        pass
                with block:  # one object inside itself
                    self.assertEqual(keltiming.timing_context(), second.context)
                self.assertEqual(keltiming.timing_context(), second.context)
                with keltiming.timer("Inside"):
                    pass
            self.assertEqual(keltiming.timing_context(), first.context)
            with keltiming.timer("After"):
                pass
        self.assertEqual(sorted(self.summary_paths()), [
            ("First", 1, 1), ("First/After", 1, 1), ("First/Deep", 1, 1),
            ("Second", 1, 1), ("Second/Inside", 1, 1),
        ])

    def test_an_earlier_context_gone_stale_leaves_the_thread_at_its_own_top_level(self):
        with Holder("First") as first, Holder("Second") as second:
            keltiming.adopt_timing_context(first.context)
            with keltiming.adopted(second.context):
                first.stop()
            self.assertEqual(keltiming.timing_context(), 0)
            with keltiming.timer("Alone"):
                pass
        self.assertIn(("Alone", 1, 1), self.summary_paths())

    def test_entered_inside_a_timer_of_its_own_it_keeps_the_earlier_adoption(self):
        # Adopting the context of its own innermost open timer changes
        # nothing; leaving must not adopt that timer's context, which its
        # stop made stale and which would drop the thread's adoption.
        with Holder("First") as first:
            keltiming.adopt_timing_context(first.context)
            keltiming.start_timer("Solve")
            solve = keltiming.timing_context()
            with keltiming.adopted(solve):
                self.assertEqual(keltiming.timing_context(), solve)
                keltiming.stop_timer("Solve")
            self.assertEqual(keltiming.timing_context(), first.context)
            with keltiming.timer("After"):
                pass
        paths = self.summary_paths()
        self.assertIn(("First/Solve", 1, 1), paths)
        self.assertIn(("First/After", 1, 1), paths)

    def test_leaving_with_a_timer_of_its_own_open(self):
        with Holder("First") as first, Holder("Second") as second:
            keltiming.adopt_timing_context(first.context)
            # Returning from the body raises; raising from it, its exception
            # goes on. Either way the timer left open stays open.
            with self.assertRaisesRegex(ValueError, r"adopted\(\d+\) left with timers of this "
                                                    r"thread's own open, the innermost is 'Left'"):
                with keltiming.adopted(second.context):
                    keltiming.start_timer("Left")
            keltiming.stop_timer("Left")
            with self.assertRaisesRegex(KeyError, "from the body"):
                with keltiming.adopted(second.context):
                    keltiming.start_timer("Left")
                    raise KeyError("from the body")
            keltiming.stop_timer("Left")
        self.assertIn(("Second/Left", 2, 1), self.summary_paths())


if __name__ == "__main__":
    unittest.main()
