"""The package's starts, stops and timer context manager through ctypes,
where the C extension _native is not built (or KELTIMING_NO_EXTENSION is
set): the same checks and messages, at the cost of ctypes' calls."""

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
