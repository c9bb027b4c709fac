"""KelTiming from Python: named, nested wall-clock timers and their report.

The functions mirror the library's. A C++ exception cannot cross into
Python (a stop that names the wrong timer would end the process), so this
package keeps, for each thread, a stack of the timers it started there and
raises ValueError for a stop that does not match its top, before the library
is called. Timers started from other languages in the same process are not on
that stack. A stop the library refuses all the same (a timer started while
timing was off was ignored by it) raises ValueError too, naming the stop and
the library's innermost open timer, and changes nothing; so switch timing on
or off only while none of yours is open.

Starts, stops and timer blocks go to the library through the C extension
keltiming._native where it was built with the library, and through ctypes
otherwise (or when the environment variable KELTIMING_NO_EXTENSION is set);
keltiming.BINDING says which. Both behave alike.

A timing context names a running timer, for the threads of a pool or a
parallel region: the spawning thread takes timing_context() inside its timer,
and each worker adopts it (adopt_timing_context, or a block of adopted) before
it starts timers of its own, which then count under that timer in every
report. Adopting leaves the stack of open timers as it is.

Names and titles are str (sent as UTF-8) or bytes; paths are str, bytes or
os.PathLike. The library is found by KELTIMING_LIBRARY, beside this package,
in the installed tree, or on the system's search path, on first use.
"""

import functools
import os
import threading

from . import _library
from ._reports import read_reports
from ._text import encoded as _encoded, encoded_path as _encoded_path, shown as _shown

__version__ = "2.1.1"

__all__ = [
    "start_timing", "stop_timing", "start_timer", "stop_timer", "elapsed",
    "clear_timing", "report", "report_summary", "report_trace", "aggregate_timing", "timer", "read_reports",
    "timing_context", "adopt_timing_context", "adopted",
]

# The starts, stops and the context manager: the C extension where it was
# built, ctypes otherwise, or when KELTIMING_NO_EXTENSION is set (non-empty).
if os.environ.get("KELTIMING_NO_EXTENSION"):
    from . import _fallback as _binding
else:
    try:
        from . import _native as _binding
    except ImportError:
        from . import _fallback as _binding
    else:
        _binding.set_loader(lambda: _library.addresses("KelStartTimer", "KelTryStopTimer",
                                                       "KelInnermostTimer", "KelGetTimingContext",
                                                       "KelAdoptTimingContext"))

#: "native" or "ctypes": how starts and stops reach the library.
BINDING = "native" if _binding.__name__.endswith("._native") else "ctypes"

if BINDING == "native":
    _addresses = {}

    def _call(name, *arguments):
        """The library's function name, through the extension, which turns
        the library's exceptions (std::bad_alloc among them) into Python's."""
        address = _addresses.get(name)
        if address is None:
            address = _addresses.setdefault(name, _library.addresses(name)[0])
        _binding.guarded_call(address, *arguments)
else:
    def _call(name, *arguments):
        getattr(_library.library(), name)(*arguments)

start_timer = _binding.start_timer
stop_timer = _binding.stop_timer
_forget_open_timers = _binding.forget_open_timers
timing_context = _binding.timing_context
adopt_timing_context = _binding.adopt_timing_context


def start_timing():
    """Switches timing on. Nothing is reset; open timers stay open."""
    _call("KelStartTiming")


def stop_timing():
    """Switches timing off. Open timers stay open."""
    _call("KelStopTiming")


def elapsed(name):
    """Seconds of the first timer started with name; 0.0 while it runs, for an
    unknown name and while timing is off."""
    return _library.library().KelGetElapsedTime(_encoded(name, "timer name"))


def clear_timing():
    """Discards all timers, open ones too, and the on/off switch."""
    _call("KelClearTiming")
    _forget_open_timers()


def report(path, title, clear=False):
    """Appends the report to the file path; with clear, then discards
    everything as clear_timing does."""
    file_name = _encoded_path(path)
    title = _encoded(title, "title")
    _call("KelReportElapsedTime", file_name, title, 1 if clear else 0)
    if clear:
        _forget_open_timers()


def report_summary(path, title, clear=False):
    """Appends the statistics report (one line per path of the tree, with its
    calls, total, mean, shortest and longest call) to the file path; with
    clear, then discards everything as clear_timing does."""
    file_name = _encoded_path(path)
    title = _encoded(title, "title")
    _call("KelReportTimingSummary", file_name, title, 1 if clear else 0)
    if clear:
        _forget_open_timers()


def report_trace(path, clear=False):
    """Replaces the file path with a trace of the whole tree in the trace
    event format (JSON) that trace viewers open, a row per thread; with
    clear, then discards everything as clear_timing does."""
    file_name = _encoded_path(path)
    _call("KelReportTimingTrace", file_name, 1 if clear else 0)
    if clear:
        _forget_open_timers()


def aggregate_timing(on):
    """Switches aggregation on (True) or off: while it is on, a start reuses
    the innermost open timer's child of the same name, which counts its
    calls, instead of adding a timer."""
    if not isinstance(on, int):
        raise TypeError(f"on must be bool, not {type(on).__name__}")
    _call("KelAggregateTiming", 1 if on else 0)


def _decorated(timer_object, function):
    """function, timed in a block of timer_object at every call."""
    @functools.wraps(function)
    def timed(*arguments, **keywords):
        with timer_object:
            return function(*arguments, **keywords)
    return timed


if BINDING == "native":
    # A type of the extension's own, for a block's timer made at C's cost;
    # it calls _decorated to wrap a function.
    timer = _binding.Timer
    _binding.set_decorator(_decorated)
else:
    class timer(_binding.Timer):
        """Times a block, ``with keltiming.timer("Solve"): ...``, or every call of
        a function, ``@keltiming.timer("Solve")``, which keeps the function's
        name, documentation and signature.

        On leaving, it stops the timer it started. When the body raises, the
        timers the body started and left open are stopped first, innermost
        first, and the exception goes on unchanged; when the body returns with
        such a timer open, leaving raises ValueError. A timer the body already
        stopped, or that a clear discarded, is left alone. One object may be
        entered inside itself and from several threads.
        """
        __slots__ = ()
        __call__ = _decorated


class adopted:
    """Adopts a timing context for a block, ``with keltiming.adopted(context):
    ...``: the timers this thread starts in it, outside its own, count under
    the timer that context names. On leaving, the thread adopts again what it
    had adopted before (or its own top level), unless that context's timer
    has stopped meanwhile, when the thread stays at its own top level.

    Entering raises as adopt_timing_context does, and then leaving does
    nothing. Entered inside a timer of this thread's own, it may adopt only
    that timer's context, which changes nothing, and leaving does nothing
    either. When the body returns with a timer of this thread's own open,
    leaving raises ValueError (nothing is adopted then); when the body
    raises, its exception goes on. Entered while timing is off, the thread
    is at its own top level after the block. One object may be entered inside
    itself and from several threads.
    """
    __slots__ = ("context", "_saved")

    def __init__(self, context):
        self.context = context
        # Each thread keeps what it had adopted before each of its entries,
        # innermost last; None where it had timers of its own open.
        self._saved = threading.local()

    def __enter__(self):
        # With timers of its own open the library reports the innermost of
        # them, not what the thread adopted before.
        saved = _binding.timing_context() if _binding.open_timer_count() == 0 else None
        _binding.adopt_timing_context(self.context)
        self._thread_saved().append(saved)
        return self

    def __exit__(self, exception_type, exception, traceback):
        entries = self._thread_saved()
        if not entries:
            raise RuntimeError("adopted left without being entered in this thread")
        saved = entries.pop()
        if saved is None:
            return
        code = _binding.try_adopt_timing_context(saved)
        # 0: adopted again; 1 (stale): the thread is at its own top level.
        if code in (0, 1) or exception_type is not None:
            return
        if code == 3:  # KEL_ADOPT_OUT_OF_MEMORY
            raise MemoryError()
        innermost = _library.library().KelInnermostTimer()
        raise ValueError(f"adopted({self.context!r}) left with timers of this thread's own open"
                         + (f", the innermost is {_shown(innermost)}" if innermost else "")
                         + f": the earlier context {saved} is not adopted again")

    def _thread_saved(self):
        entries = getattr(self._saved, "list", None)
        if entries is None:
            entries = self._saved.list = []
        return entries
