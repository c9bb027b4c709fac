"""Running out of memory inside the library, through the C extension: the
library's std::bad_alloc becomes MemoryError, and the interpreter goes on.
Each case runs in an interpreter of its own, whose address space is limited
to a little more than it holds before the call."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import keltiming

# Prepares the case ({before}, which makes `name`, a string far larger than
# the room left), then makes {call} under a limit a little above the
# interpreter's size, then checks what is left ({after}) and prints the
# outcome and what {after} found.
_CASE = textwrap.dedent("""
    import resource
    import keltiming

    keltiming.start_timing()
    {before}
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), hard))
    try:
        {call}
    except MemoryError:
        outcome = "MemoryError"
    else:
        outcome = "no exception"
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    {after}
    with keltiming.timer("After"):
        pass
    print(outcome + ",", left)
""")

# A start: the library's copy of the long name.
_START = {
    "before": textwrap.dedent("""
        with keltiming.timer("Warm"):  # the library loaded, the registry made
            pass
        name = "n" * (256 << 20)"""),
    "after": textwrap.dedent("""
        try:
            keltiming.stop_timer(name)
        except ValueError:
            left = "nothing open"
        else:
            left = "the timer was open\""""),
}

# A report whose text needs a second copy of the long name, timed before.
# (The elapsed report points at the stored names.)
_REPORT = {
    "before": textwrap.dedent("""
        name = "n" * (256 << 20)
        with keltiming.timer(name):
            pass
        del name"""),
    "after": textwrap.dedent("""
        keltiming.clear_timing()
        left = "cleared\""""),
}


def _run(case, call):
    script = _CASE.replace("{call}", call)
    for part in ("before", "after"):
        script = script.replace("{" + part + "}", case[part].strip("\n"))
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))


@unittest.skipUnless(sys.platform.startswith("linux"), "the address-space limit and /proc are Linux's")
class OutOfMemoryTest(unittest.TestCase):
    def setUp(self):
        if keltiming.BINDING != "native":
            self.skipTest("the ctypes binding passes the library's exceptions to the interpreter, which ends")

    def check(self, case, calls, expected):
        for call in calls:
            with self.subTest(call=call):
                result = _run(case, call)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), expected)

    def test_a_start_without_memory_raises_memory_error_and_changes_nothing(self):
        self.check(_START, ("keltiming.start_timer(name)", "keltiming.timer(name).__enter__()"),
                   "MemoryError, nothing open")

    def test_a_report_without_memory_raises_memory_error_and_the_interpreter_goes_on(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "report.txt")
            self.check(_REPORT, (f"keltiming.report_summary({path!r}, 'Run')", f"keltiming.report_trace({path!r})"),
                       "MemoryError, cleared")


if __name__ == "__main__":
    unittest.main()
