"""What the Python package's timer calls cost, through the C extension and
through ctypes, each against two time.perf_counter_ns() calls measured in
the same process.

Each binding runs in a process of its own (the package picks its binding on
import); the figures are nanoseconds a loop iteration, the smallest of
several interleaved repetitions, and their ratio to the reference. Exits 0
when a target is missed (a shared machine's timings vary; the table says
MISSED), non-zero only when a measurement fails.

    python3 bench/PythonTimerBench.py [--quick]

with the package importable (PYTHONPATH) and its library found as the package
finds it (e.g. KELTIMING_LIBRARY); CTest runs it with --quick against the
build tree.
"""

import argparse
import json
import os
import subprocess
import sys
import timeit

REFERENCE = "time.perf_counter_ns(); time.perf_counter_ns()"

# (label, statement, timing on, the extension's target ratio or None)
CASES = [
    ("start_timer/stop_timer pair", 'keltiming.start_timer("Step"); keltiming.stop_timer("Step")', True, 3.0),
    ("with timer(...), a new object", 'with keltiming.timer("Step"): pass', True, 3.0),
    ("with one timer object", "with step: pass", True, None),
    ("decorated empty function", "decorated()", True, None),
    ("bare ctypes pair", 'library.KelStartTimer(b"Step"); library.KelTryStopTimer(b"Step")', True, None),
    ("pair, timing off", 'keltiming.start_timer("Step"); keltiming.stop_timer("Step")', False, 1.5),
    ("with timer(...), timing off", 'with keltiming.timer("Step"): pass', False, 1.5),
]


def measure(number, repetitions):
    """Runs in the binding's own process: prints its figures as JSON."""
    import time
    import keltiming
    from keltiming import _library

    namespace = {"keltiming": keltiming, "time": time, "library": _library.library(),
                 "step": keltiming.timer("Step"), "decorated": keltiming.timer("Step")(lambda: None)}
    timers = [("reference", timeit.Timer(REFERENCE, globals=namespace))]
    for label, statement, timing, _ in CASES:
        # Every batch starts from a fresh registry, so that the tree grows
        # alike for every repetition.
        setup = "keltiming.clear_timing()" + ("; keltiming.start_timing()" if timing else "")
        timers.append((label, timeit.Timer(statement, setup=setup, globals=namespace)))
    best = {}
    for _ in range(repetitions):
        for label, timer in timers:
            seconds = timer.timeit(number)
            best[label] = min(best.get(label, seconds), seconds)
    keltiming.clear_timing()
    print(json.dumps({"binding": keltiming.BINDING,
                      "figures": {label: seconds / number * 1e9 for label, seconds in best.items()}}))


def run_binding(forced, arguments):
    environment = dict(os.environ)
    environment.pop("KEL_ENABLE_TIMING_ANALYSIS", None)
    environment["KELTIMING_NO_EXTENSION"] = "1" if forced else ""
    result = subprocess.run([sys.executable, __file__, "--measure"] + arguments, env=environment,
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        sys.exit(f"The measurement failed ({result.returncode}):\n{result.stderr}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a short run, to show that it works")
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    number, repetitions = (2000, 2) if options.quick else (200_000, 15)
    if options.measure:
        measure(number, repetitions)
        return

    arguments = ["--quick"] if options.quick else []
    runs = [run_binding(False, arguments)]
    if runs[0]["binding"] == "native":
        runs.append(run_binding(True, arguments))
    else:
        print("The C extension is not built: ctypes only.")
    print(f"Python timer calls (ns an iteration, smallest of {repetitions} repetitions of {number}; "
          f"{sys.implementation.name} {sys.version.split()[0]})")
    for run in runs:
        figures = run["figures"]
        reference = figures["reference"]
        print(f"{run['binding']}: two time.perf_counter_ns() calls {reference:.1f} ns")
        for label, _, _, target in CASES:
            ratio = figures[label] / reference
            verdict = ""
            if target is not None and run["binding"] == "native":
                verdict = f"target {target:.1f}x" + ("" if ratio <= target else "  MISSED")
            print(f"  {label:32s} {figures[label]:8.1f} ns {ratio:6.2f}x  {verdict}")


if __name__ == "__main__":
    main()
