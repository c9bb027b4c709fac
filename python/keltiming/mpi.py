"""One timing summary for a whole MPI job, through mpi4py: every rank's
statistics are reduced to one rank while the job runs, and that rank appends
the job summary to its file (KelTimingMPI's KelReportTimingSummaryMPI; the
form is described in KelTimingMPI.h).

    from mpi4py import MPI
    import keltiming.mpi
    keltiming.mpi.report_summary(MPI.COMM_WORLD, "job.txt", "Run")

The library libKelTimingMPI is found by KELTIMING_MPI_LIBRARY, beside
KelTiming's own library, or on the system's search path, on first use.
"""

import ctypes
import os
import threading

from . import _encoded, _encoded_path, _forget_open_timers, _library

__all__ = ["report_summary", "JobSummaryError"]

FILE_NAME = "libKelTimingMPI.so.2"

_load_lock = threading.Lock()
_mpi_library = None


class JobSummaryError(RuntimeError):
    """A job summary that failed; code is the MPI error class, root's and
    the same on every rank: MPI.ERR_ROOT, MPI.ERR_ARG, MPI.ERR_IO (root could
    not append, a FIFO without a reader among the causes), MPI.ERR_NO_MEM,
    or MPI.ERR_OTHER when MPI is not running (after MPI.Finalize)."""

    def __init__(self, code):
        super().__init__(f"the job summary failed with MPI error class {code}")
        self.code = code


def _load():
    # KelTiming's library first, so that the MPI library finds it loaded.
    main = _library.library()
    explicit = os.environ.get("KELTIMING_MPI_LIBRARY")
    places = [explicit] if explicit else [os.path.join(os.path.dirname(main._name), FILE_NAME), FILE_NAME]
    failures = []
    for place in places:
        if os.path.dirname(place) and not os.path.exists(place):
            failures.append(f"{place}: not found")
            continue
        try:
            library = ctypes.CDLL(place)
        except OSError as error:
            failures.append(f"{place}: {error}")
            continue
        function = library.KelReportTimingSummaryMPIFortran
        function.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        function.restype = ctypes.c_int
        return library
    raise OSError("KelTimingMPI's library could not be loaded (set KELTIMING_MPI_LIBRARY to its path):\n  "
                  + "\n  ".join(failures))


def _library_mpi():
    global _mpi_library
    if _mpi_library is None:
        with _load_lock:
            if _mpi_library is None:
                _mpi_library = _load()
    return _mpi_library


def report_summary(comm, path, title, root=0, clear=False):
    """Collective over comm (an mpi4py communicator): root appends the job
    summary to path. path and title are only read on root; other ranks may
    pass None. With clear, every rank whose timing was on then discards
    everything as clear_timing does. Raises JobSummaryError on every rank when
    the summary failed (a bad root, no path or title on root, a file root
    could not append to, MPI finalized); a path or title of the wrong type
    raises TypeError on its own rank, after the others have been told. The
    summary goes on a duplicate of comm that its first summary makes and
    that is kept until comm is freed."""
    problem = None
    file_name = title_bytes = None
    try:
        if path is not None:
            file_name = _encoded_path(path)
        if title is not None:
            title_bytes = _encoded(title, "title")
    except (TypeError, ValueError) as error:
        # Root's missing argument fails the call on every rank; the others
        # raise theirs below, so no rank is left waiting.
        problem = error
        file_name = title_bytes = None
    code = _library_mpi().KelReportTimingSummaryMPIFortran(
        comm.py2f(), int(root), file_name, title_bytes, 1 if clear else 0)
    if clear and code == 0:
        _forget_open_timers()
    if problem is not None:
        raise problem
    if code != 0:
        raise JobSummaryError(code)
