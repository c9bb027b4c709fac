"""Finds and loads KelTiming's shared library and declares the functions the
package calls."""

import ctypes
import os
import sys
import threading

if sys.platform == "win32":
    FILE_NAME = "KelTiming.211.dll"
    # __stdcall, which on 64-bit Windows is the one calling convention.
    _Library = ctypes.WinDLL
else:
    FILE_NAME = "libKelTiming.211.so"
    _Library = ctypes.CDLL

_load_lock = threading.Lock()
_library = None


def candidates():
    """The places tried, in order: KELTIMING_LIBRARY alone when it is set;
    otherwise beside this package, the installed tree's library directory,
    and the bare file name for the system's own search."""
    explicit = os.environ.get("KELTIMING_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    places = [os.path.join(here, FILE_NAME)]
    try:
        from ._installed import LIBRARY_DIRECTORY
    except ImportError:
        pass
    else:
        places.append(os.path.normpath(os.path.join(here, LIBRARY_DIRECTORY, FILE_NAME)))
    places.append(FILE_NAME)
    return places


def _declare(library):
    char_p, double, integer = ctypes.c_char_p, ctypes.c_double, ctypes.c_int
    context = ctypes.c_ulonglong
    signatures = {
        "KelStartTiming": ([], None),
        "KelStopTiming": ([], None),
        "KelStartTimer": ([char_p], None),
        "KelStopTimer": ([char_p], None),
        "KelGetElapsedTime": ([char_p], double),
        "KelClearTiming": ([], None),
        "KelReportElapsedTime": ([char_p, char_p, integer], None),
        "KelAggregateTiming": ([integer], None),
        "KelReportTimingSummary": ([char_p, char_p, integer], None),
        "KelReportTimingTrace": ([char_p, integer], None),
        "KelTryStopTimer": ([char_p], integer),
        "KelInnermostTimer": ([], char_p),
        "KelGetTimingContext": ([], context),
        "KelAdoptTimingContext": ([context], integer),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = result
    return library


def library():
    """The loaded library; loaded on first use, so that read_reports works
    without it. Raises OSError naming every place tried."""
    global _library
    if _library is None:
        with _load_lock:
            if _library is None:
                _library = _declare(_load())
    return _library


def addresses(*names):
    """The addresses of the library's functions `names`, loading it first:
    for the C extension, which calls them directly."""
    loaded = library()
    return tuple(ctypes.cast(getattr(loaded, name), ctypes.c_void_p).value for name in names)


def _load():
    failures = []
    for place in candidates():
        # A path that is not there is skipped quietly; one that is there but
        # does not load is worth reporting.
        if os.path.dirname(place) and not os.path.exists(place):
            failures.append(f"{place}: not found")
            continue
        try:
            return _Library(place)
        except OSError as error:
            failures.append(f"{place}: {error}")
    raise OSError("KelTiming's library could not be loaded (set KELTIMING_LIBRARY to its path):\n  "
                  + "\n  ".join(failures))
