"""The package's starts, stops, timer context manager and timing contexts
through ctypes, where the C extension _native is not built (or
KELTIMING_NO_EXTENSION is set): the same checks and messages, at the cost of
ctypes' calls."""

import operator
import threading

from . import _library
from ._text import encoded, shown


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


def forget_open_timers():
    """After a clear: every thread's stack of open timers is empty."""
    global _generation
    with _generation_lock:
        _generation += 1


def _start(name):
    _library.library().KelStartTimer(name)
    entry = _OpenTimer(name)
    _open_timers().append(entry)
    return entry


def _stop(name):
    stack = _open_timers()
    if not stack:
        raise ValueError(f"stop_timer({shown(name)}): no timer started from this thread is open")
    if stack[-1].name != name:
        raise ValueError(f"stop_timer({shown(name)}) does not match the innermost open timer "
                         f"{shown(stack[-1].name)}")
    library = _library.library()
    code = library.KelTryStopTimer(name)
    if code != 0:
        if code == 4:  # KEL_STOP_OUT_OF_MEMORY
            raise MemoryError()
        innermost = library.KelInnermostTimer()
        if innermost is None:
            raise ValueError(f"stop_timer({shown(name)}) refused by the library: no timer is open")
        raise ValueError(f"stop_timer({shown(name)}) refused by the library: the innermost open "
                         f"timer is {shown(innermost)}")
    stack.pop()


def start_timer(name):
    """Opens a timer as a child of the innermost open timer."""
    _start(encoded(name, "timer name"))


def stop_timer(name):
    """Stops the innermost timer this thread started, which must carry name;
    raises ValueError otherwise, and nothing changes."""
    _stop(encoded(name, "timer name"))


def open_timer_count():
    """How many timers this thread started from Python and has open."""
    return len(_open_timers())


def timing_context():
    """The context of this thread's innermost open timer; when it has none
    open, the context it adopted (0 when none)."""
    return _library.library().KelGetTimingContext()


def _context(context):
    value = operator.index(context)
    if not 0 <= value < 1 << 64:
        raise ValueError(f"adopt_timing_context({context!r}): not a timing context (an integer "
                         f"from 0 to 2**64 - 1)")
    return value


def try_adopt_timing_context(context):
    """adopt_timing_context that returns the library's KEL_ADOPT_ code
    instead of raising for a refusal."""
    return _library.library().KelAdoptTimingContext(_context(context))


def adopt_timing_context(context):
    """Makes this thread's outermost timers children of the timer that the
    context names; raises ValueError when it is refused."""
    value = _context(context)
    library = _library.library()
    code = library.KelAdoptTimingContext(value)
    if code == 0:  # KEL_ADOPT_OK
        return
    if code == 1:  # KEL_ADOPT_STALE
        raise ValueError(f"adopt_timing_context({value}): the context is stale (its timer has "
                         f"stopped or was cleared)")
    if code == 2:  # KEL_ADOPT_TIMERS_OPEN
        innermost = library.KelInnermostTimer()
        if innermost is None:
            raise ValueError(f"adopt_timing_context({value}): this thread has timers of its own open")
        raise ValueError(f"adopt_timing_context({value}): this thread has timers of its own open, "
                         f"the innermost is {shown(innermost)}")
    if code == 3:  # KEL_ADOPT_OUT_OF_MEMORY
        raise MemoryError()
    raise RuntimeError(f"adopt_timing_context({value}): the library returned {code}")


class Timer:
    """Times a block: the context manager underneath keltiming.timer."""
    __slots__ = ("name", "_name", "_entries")

    def __init__(self, name):
        self.name = name
        self._name = encoded(name, "timer name")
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
        entries = self._thread_entries()
        if not entries:
            raise RuntimeError("timer left without being entered in this thread")
        stack, depth, entry = entries.pop()
        if _open_timers() is not stack or len(stack) <= depth or stack[depth] is not entry:
            return
        if exception_type is not None:
            while len(stack) > depth + 1:
                _stop(stack[-1].name)
        _stop(self._name)

    def _thread_entries(self):
        entries = getattr(self._entries, "list", None)
        if entries is None:
            entries = self._entries.list = []
        return entries
