"""The job summary from Python under mpirun: every rank times a stretch,
rank 0 reads the summary back; a bad root fails on every rank alike."""
import re
import sys

from mpi4py import MPI

import keltiming
import keltiming.mpi

comm = MPI.COMM_WORLD
rank, ranks = comm.Get_rank(), comm.Get_size()
path = sys.argv[1]
if rank == 0:
    open(path, "w").close()
comm.Barrier()

keltiming.start_timing()
with keltiming.timer("Python rank"):
    with keltiming.timer("inner part"):
        pass

try:
    keltiming.mpi.report_summary(comm, path, "Python job", root=ranks)
    raise SystemExit("a root out of range was accepted")
except keltiming.mpi.JobSummaryError as error:
    assert error.code == MPI.ERR_ROOT, error.code

keltiming.mpi.report_summary(comm, path if rank == 0 else None, "Python job" if rank == 0 else None, clear=True)
assert keltiming.elapsed("Python rank") == 0.0, "cleared"

if rank == 0:
    with open(path) as report:
        text = report.read()
    print(text)
    assert re.match(r"Python job    \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}\n-+\n", text), text
    assert f"\n{ranks} ranks, {ranks} with timing on\n" in text, text
    # depth, total-sd, then the name
    assert re.search(rf"\n +{ranks} +{ranks} [^\n]* 1 +\S+  Python rank\n +{ranks} +{ranks} [^\n]* 2 +\S+    inner part\n",
                     text), text
    assert "\nTiming overhead: " in text, text
