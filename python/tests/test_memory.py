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

# The interpreter's size, and a limit a little above it, for the library's
# copy of a name far larger than what is left.
_CASE = textwrap.dedent("""
    import resource
    import keltiming

    keltiming.start_timing()
    with keltiming.timer("Warm"):  # the library loaded, the registry made
        pass
    name = "n" * (256 << 20)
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
    try:
        keltiming.stop_timer(name)
    except ValueError:
        opened = "nothing open"
    else:
        opened = "the timer was open"
    with keltiming.timer("After"):
        pass
    print(outcome + ",", opened)
""")


@unittest.skipUnless(sys.platform.startswith("linux"), "the address-space limit and /proc are Linux's")
class OutOfMemoryTest(unittest.TestCase):
    def setUp(self):
        if keltiming.BINDING != "native":
            self.skipTest("the ctypes binding passes the library's exceptions to the interpreter, which ends")

    def test_a_start_without_memory_raises_memory_error_and_changes_nothing(self):
        for call in ("keltiming.start_timer(name)", "keltiming.timer(name).__enter__()"):
            with self.subTest(call=call):
                script = _CASE.replace("{call}", call)
                result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                        timeout=120, env=dict(os.environ))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), "MemoryError, nothing open")


# A report whose text needs a second copy of a long name, which the limit
# leaves no room for. (The elapsed report points at the stored names.)
_REPORT_CASE = textwrap.dedent("""
    import resource
    import keltiming

    keltiming.start_timing()
    name = "n" * (256 << 20)
    with keltiming.timer(name):
        pass
    del name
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
    keltiming.clear_timing()
    with keltiming.timer("After"):
        pass
    print(outcome)
""")


@unittest.skipUnless(sys.platform.startswith("linux"), "the address-space limit and /proc are Linux's")
class ReportOutOfMemoryTest(unittest.TestCase):
    def setUp(self):
        if keltiming.BINDING != "native":
            self.skipTest("the ctypes binding passes the library's exceptions to the interpreter, which ends")

    def test_a_report_without_memory_raises_memory_error_and_the_interpreter_goes_on(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "report.txt")
            for call in (f"keltiming.report_summary({path!r}, 'Run')", f"keltiming.report_trace({path!r})"):
                with self.subTest(call=call):
                    script = _REPORT_CASE.replace("{call}", call)
                    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                            timeout=120, env=dict(os.environ))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout.strip(), "MemoryError")


if __name__ == "__main__":
    unittest.main()
