"""KelTiming from Python: named, nested wall-clock timers and their report.

The functions mirror the library's. A C++ exception cannot cross into
Python (a stop that names the wrong timer would end the process), so this
package keeps, for each thread, a stack of the timers it started there and
raises ValueError for a stop that does not match its top, before the library
is called. Timers started from other languages in the same process are not on
that stack; and a timer started while timing was off was ignored by the
library, so switch timing on or off only while none of yours is open.

Names and titles are str (sent as UTF-8) or bytes; paths are str, bytes or
os.PathLike. The library is found by KELTIMING_LIBRARY, beside this package,
in the installed tree, or on the system's search path, on first use.
"""

import functools
import os
import sys
import threading

from . import _library
from ._reports import read_reports

__version__ = "2.1.1"

__all__ = [
    "start_timing", "stop_timing", "start_timer", "stop_timer", "elapsed",
    "clear_timing", "report", "report_summary", "aggregate_timing", "timer", "read_reports",
]


class _OpenTimer:
    """An entry of a thread's stack; its identity tells a context manager
    whether the timer it started is still open."""
    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name


# A clear discards every thread's open timers, but one thread cannot empty
# another's stack: each stack belongs to the generation it was made in, and a
# clear starts a new one.
_generation = 0
_generation_lock = threading.Lock()
_thread_state = threading.local()


def _open_timers():
    if getattr(_thread_state, "generation", None) != _generation:
        _thread_state.generation = _generation
        _thread_state.stack = []
    return _thread_state.stack


def _forget_open_timers():
    global _generation
    with _generation_lock:
        _generation += 1


def _encoded(text, what):
    if isinstance(text, str):
        text = text.encode("utf-8")
    elif not isinstance(text, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
    if b"\0" in text:
        raise ValueError(f"embedded null character in {what}")
    return text


def _encoded_path(path):
    path = os.fspath(path)
    if isinstance(path, str):
        # The library opens the file with the C runtime's fopen, which takes
        # the ANSI code page's bytes on Windows.
        path = path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)
    return _encoded(path, "file name")


def _start(name):
    _library.library().KelStartTimer(name)
    entry = _OpenTimer(name)
    _open_timers().append(entry)
    return entry


def _stop(name):
    stack = _open_timers()
    if not stack:
        raise ValueError(f"stop_timer({_shown(name)}): no timer started from this thread is open")
    if stack[-1].name != name:
        raise ValueError(f"stop_timer({_shown(name)}) does not match the innermost open timer "
                         f"{_shown(stack[-1].name)}")
    _library.library().KelStopTimer(name)
    stack.pop()


def _shown(name):
    return repr(name.decode("utf-8", "replace"))


def start_timing():
    """Switches timing on. Nothing is reset; open timers stay open."""
    _library.library().KelStartTiming()


def stop_timing():
    """Switches timing off. Open timers stay open."""
    _library.library().KelStopTiming()


def start_timer(name):
    """Opens a timer as a child of the innermost open timer."""
    _start(_encoded(name, "timer name"))


def stop_timer(name):
    """Stops the innermost timer this thread started, which must carry name;
    raises ValueError otherwise, and nothing changes."""
    _stop(_encoded(name, "timer name"))


def elapsed(name):
    """Seconds of the first timer started with name; 0.0 while it runs, for an
    unknown name and while timing is off."""
    return _library.library().KelGetElapsedTime(_encoded(name, "timer name"))


def clear_timing():
    """Discards all timers, open ones too, and the on/off switch."""
    _library.library().KelClearTiming()
    _forget_open_timers()


def report(path, title, clear=False):
    """Appends the report to the file path; with clear, then discards
    everything as clear_timing does."""
    file_name = _encoded_path(path)
    title = _encoded(title, "title")
    _library.library().KelReportElapsedTime(file_name, title, 1 if clear else 0)
    if clear:
        _forget_open_timers()


def report_summary(path, title, clear=False):
    """Appends the statistics report (one line per path of the tree, with its
    calls, total, mean, shortest and longest call) to the file path; with
    clear, then discards everything as clear_timing does."""
    file_name = _encoded_path(path)
    title = _encoded(title, "title")
    _library.library().KelReportTimingSummary(file_name, title, 1 if clear else 0)
    if clear:
        _forget_open_timers()


def aggregate_timing(on):
    """Switches aggregation on (True) or off: while it is on, a start reuses
    the innermost open timer's child of the same name, which counts its
    calls, instead of adding a timer."""
    if not isinstance(on, int):
        raise TypeError(f"on must be bool, not {type(on).__name__}")
    _library.library().KelAggregateTiming(1 if on else 0)


class timer:
    """Times a block, ``with keltiming.timer("Solve"): ...``, or every call of
    a function, ``@keltiming.timer("Solve")``.

    On leaving, it stops the timer it started. When the body raises, the
    timers the body started and left open are stopped first, innermost
    first, and the exception goes on unchanged; when the body returns with
    such a timer open, leaving raises ValueError. A timer the body already
    stopped, or that a clear discarded, is left alone.
    """

    def __init__(self, name):
        self.name = name
        self._name = _encoded(name, "timer name")
        # One object may be entered again inside itself, or from several
        # threads: each thread keeps its own entries, innermost last.
        self._entries = threading.local()

    def __enter__(self):
        stack = _open_timers()
        depth = len(stack)
        entry = _start(self._name)
        self._thread_entries().append((stack, depth, entry))
        return self

    def __exit__(self, exception_type, exception, traceback):
        stack, depth, entry = self._thread_entries().pop()
        if _open_timers() is not stack or len(stack) <= depth or stack[depth] is not entry:
            return
        if exception_type is not None:
            while len(stack) > depth + 1:
                _stop(stack[-1].name)
        _stop(self._name)

    def __call__(self, function):
        @functools.wraps(function)
        def timed(*arguments, **keywords):
            with timer(self._name):
                return function(*arguments, **keywords)
        return timed

    def _thread_entries(self):
        entries = getattr(self._entries, "list", None)
        if entries is None:
            entries = self._entries.list = []
        return entries
