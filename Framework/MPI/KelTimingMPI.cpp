// The job summary: each rank's path statistics, merged up a binomial tree of
// the communicator's ranks on a duplicate kept with the communicator, and
// appended by the root as the library's own reports are.
#include "KelTimingMPI.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "JobSummary.h"
#include "Platform/ReportFile.h"
#include "Report/CalendarTime.h"

namespace kel::mpi {
namespace {

// The duplicate of a host's communicator on which the summaries travel,
// made by the first summary on it and kept as its attribute: a duplicate
// costs far more than a summary, and a host may ask for one every few
// steps. Freed with the host's communicator, or at MPI_Finalize.
struct Duplicate {
    MPI_Comm comm = MPI_COMM_NULL;
    MPI_Comm host = MPI_COMM_NULL;
    // The kept duplicates, in the order they were made.
    Duplicate* previous = nullptr;
    Duplicate* next = nullptr;
    // Buffers of the last summary on it, whose memory the next one reuses.
    std::string data;
    std::string out;
    std::vector<char> received;
};

std::mutex keptLock;
Duplicate* firstKept = nullptr;
Duplicate* lastKept = nullptr;

void keep(Duplicate* duplicate)
{
    const std::lock_guard<std::mutex> guard(keptLock);
    duplicate->previous = lastKept;
    (lastKept != nullptr ? lastKept->next : firstKept) = duplicate;
    lastKept = duplicate;
}

void forget(Duplicate* duplicate)
{
    const std::lock_guard<std::mutex> guard(keptLock);
    (duplicate->previous != nullptr ? duplicate->previous->next : firstKept) = duplicate->next;
    (duplicate->next != nullptr ? duplicate->next->previous : lastKept) = duplicate->previous;
    duplicate->previous = duplicate->next = nullptr;
}

// The attribute that holds a communicator's Duplicate, and the one on
// MPI_COMM_SELF whose deletion, the first step of MPI_Finalize, frees the
// duplicates still kept while MPI still works.
int duplicateKey = MPI_KEYVAL_INVALID;
int finalizeKey = MPI_KEYVAL_INVALID;
int keysCode = MPI_SUCCESS;
std::once_flag keysOnce;

extern "C" int kelFreeDuplicate(MPI_Comm, int, void* value, void*)
{
    auto* duplicate = static_cast<Duplicate*>(value);
    forget(duplicate);
    MPI_Comm_free(&duplicate->comm);
    delete duplicate;
    // An error here would fail the host's own MPI_Comm_free.
    return MPI_SUCCESS;
}

// The first kept duplicate of a communicator other than `skipped`.
Duplicate* firstKeptBut(MPI_Comm skipped)
{
    const std::lock_guard<std::mutex> guard(keptLock);
    Duplicate* kept = firstKept;
    while (kept != nullptr && kept->host == skipped)
        kept = kept->next;
    return kept;
}

extern "C" int kelFreeDuplicatesAtFinalize(MPI_Comm, int, void*, void*)
{
    // MPI_COMM_SELF's own duplicate goes as its attributes are deleted,
    // which is under way.
    for (Duplicate* kept = firstKeptBut(MPI_COMM_SELF); kept != nullptr; kept = firstKeptBut(MPI_COMM_SELF)) {
        // Deleting the attribute frees the duplicate through its callback;
        // one whose attribute MPI could not delete is freed here.
        if (MPI_Comm_delete_attr(kept->host, duplicateKey) != MPI_SUCCESS)
            kelFreeDuplicate(kept->host, duplicateKey, kept, nullptr);
    }
    return MPI_SUCCESS;
}

int makeKeys()
{
    std::call_once(keysOnce, [] {
        // A duplicate of the host's communicator starts without one: its
        // summaries need a duplicate of their own.
        keysCode = MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, kelFreeDuplicate, &duplicateKey, nullptr);
        if (keysCode == MPI_SUCCESS)
            keysCode = MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, kelFreeDuplicatesAtFinalize, &finalizeKey,
                                              nullptr);
        if (keysCode == MPI_SUCCESS)
            keysCode = MPI_Comm_set_attr(MPI_COMM_SELF, finalizeKey, nullptr);
    });
    return keysCode;
}

// The kept duplicate of `host`, made now when it has none: collective on
// the first summary of a communicator. `isTemporary` tells that the
// duplicate could not be kept (no memory for its record) and is
// `temporary`, the caller's to free.
int duplicateOf(MPI_Comm host, Duplicate*& duplicate, Duplicate& temporary, bool& isTemporary)
{
    if (const int code = makeKeys(); code != MPI_SUCCESS)
        return code;
    void* value = nullptr;
    int found = 0;
    if (const int code = MPI_Comm_get_attr(host, duplicateKey, &value, &found); code != MPI_SUCCESS)
        return code;
    if (found != 0) {
        duplicate = static_cast<Duplicate*>(value);
        isTemporary = false;
        return MPI_SUCCESS;
    }
    // Every rank makes the duplicate, whether or not it has the memory to
    // keep it, so that none waits in the duplication for another.
    Duplicate* made = new (std::nothrow) Duplicate;
    isTemporary = made == nullptr;
    duplicate = isTemporary ? &temporary : made;
    duplicate->host = host;
    if (const int code = MPI_Comm_dup(host, &duplicate->comm); code != MPI_SUCCESS) {
        delete made;
        return code;
    }
    // Errors returned rather than fatal.
    MPI_Comm_set_errhandler(duplicate->comm, MPI_ERRORS_RETURN);
    if (!isTemporary) {
        keep(made);
        if (MPI_Comm_set_attr(host, duplicateKey, made) != MPI_SUCCESS) {
            forget(made);
            temporary.comm = made->comm;
            temporary.host = host;
            delete made;
            duplicate = &temporary;
            isTemporary = true;
        }
    }
    return MPI_SUCCESS;
}

// Appends `text` as the library's reports are appended: whole or cut back,
// under their lock, a FIFO without a reader refused at once, and neither
// SIGPIPE nor SIGXFSZ reaching the host.
bool append(const char* fileName, const std::string& text)
{
    platform::ReportFile file;
    if (!file.open(fileName))
        return false;
    file.write(text.data(), text.size());
    const bool whole = !file.failed();
    file.close();
    return whole;
}

// The calling rank's statistics as KelGetTimingSummaryData gives them, into
// `data`; empty while its timing is off. Asked straight into the memory of
// the last summary, since each asking walks the whole tree; another thread
// may grow the tree between two askings.
void rankData(std::string& data)
{
    data.resize(data.capacity());
    for (;;) {
        const std::size_t needed = KelGetTimingSummaryData(data.data(), data.size());
        if (needed == static_cast<std::size_t>(-1))
            throw std::bad_alloc();
        if (needed <= data.size()) {
            data.resize(needed);
            return;
        }
        data.resize(needed);
    }
}

constexpr int messageTag = 0x4b454c;

// Merges the rank's part of the job up the binomial tree rooted at `root`:
// in round k a rank whose rank relative to root has bit k set sends what it
// has merged and is done; the others receive from the rank 2^k above them.
// The root ends with every rank's statistics, merged in order of relative
// rank. `failed` is MPI_SUCCESS, or the code of what failed in the part of
// the job this rank has heard from: then the root's table is incomplete.
// Returns the code of a failed send, or MPI_SUCCESS.
int reduce(Duplicate& job, int root, JobSummary& summary, int& failed)
{
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(job.comm, &rank);
    MPI_Comm_size(job.comm, &size);
    const int relative = (rank - root + size) % size;
    std::string& out = job.out;
    std::vector<char>& received = job.received;
    for (int mask = 1; mask < size; mask <<= 1) {
        if ((relative & mask) != 0) {
            try {
                if (failed == MPI_SUCCESS)
                    summary.message(out);
            } catch (const std::bad_alloc&) {
                failed = MPI_ERR_NO_MEM;
            }
            if (failed == MPI_SUCCESS && out.size() > static_cast<std::size_t>(INT_MAX))
                failed = MPI_ERR_NO_MEM;
            if (failed != MPI_SUCCESS) {
                // The parent must still hear from this rank, or it waits.
                const MessageHeader header{failed, 0, 0, 0, 0, 0};
                out.assign(reinterpret_cast<const char*>(&header), sizeof header);
            }
            const int parent = (relative - mask + root) % size;
            return MPI_Send(out.data(), static_cast<int>(out.size()), MPI_BYTE, parent, messageTag, job.comm);
        }
        if (relative + mask >= size)
            continue;
        const int child = (relative + mask + root) % size;
        MPI_Status status;
        if (const int code = MPI_Probe(child, messageTag, job.comm, &status); code != MPI_SUCCESS) {
            failed = failed == MPI_SUCCESS ? code : failed;
            continue;
        }
        int count = 0;
        MPI_Get_count(&status, MPI_BYTE, &count);
        try {
            received.resize(static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            received.clear();
            received.shrink_to_fit();
            failed = failed == MPI_SUCCESS ? MPI_ERR_NO_MEM : failed;
        }
        if (received.size() != static_cast<std::size_t>(count)) {
            // Taken off the queue all the same: a receive of no bytes ends
            // truncated, which is all this rank can do without the memory.
            char byte;
            MPI_Recv(&byte, 0, MPI_BYTE, child, messageTag, job.comm, MPI_STATUS_IGNORE);
            continue;
        }
        if (const int code = MPI_Recv(received.data(), count, MPI_BYTE, child, messageTag, job.comm,
                                      MPI_STATUS_IGNORE);
            code != MPI_SUCCESS) {
            failed = failed == MPI_SUCCESS ? code : failed;
            continue;
        }
        if (failed != MPI_SUCCESS)
            continue;
        MessageHeader header{};
        if (received.size() >= sizeof header)
            std::memcpy(&header, received.data(), sizeof header);
        try {
            if (header.failed != MPI_SUCCESS)
                failed = header.failed;
            else if (!summary.addMessage(received.data(), received.size()))
                failed = MPI_ERR_NO_MEM;
        } catch (const std::bad_alloc&) {
            failed = MPI_ERR_NO_MEM;
        }
    }
    return MPI_SUCCESS;
}

int report(Duplicate& job, int root, const char* fileName, const char* title, int clearAfterReport)
{
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(job.comm, &rank);
    MPI_Comm_size(job.comm, &size);

    // Every rank learns every rank's verdict on the arguments, so that all
    // return the same code and none waits for a reduction the others left.
    int local = MPI_SUCCESS;
    if (root < 0 || root >= size)
        local = MPI_ERR_ROOT;
    else if (rank == root && (fileName == nullptr || title == nullptr))
        local = MPI_ERR_ARG;
    int checks[3] = {local, root, -root};
    if (const int code = MPI_Allreduce(MPI_IN_PLACE, checks, 3, MPI_INT, MPI_MAX, job.comm); code != MPI_SUCCESS)
        return code;
    if (checks[0] != MPI_SUCCESS)
        return checks[0];
    if (checks[1] != -checks[2])
        return MPI_ERR_ROOT;

    bool timing = false;
    int failed = MPI_SUCCESS;
    JobSummary summary;
    try {
        rankData(job.data);
        timing = !job.data.empty();
        if (timing && !summary.addRank(job.data, rank))
            failed = MPI_ERR_NO_MEM;
    } catch (const std::bad_alloc&) {
        failed = MPI_ERR_NO_MEM;
    }
    const int sent = reduce(job, root, summary, failed);
    // Root's outcome is every rank's: root has heard of every failure of
    // the others, and only root writes.
    int outcome = failed;
    if (rank == root && outcome == MPI_SUCCESS && summary.timingRanks() != 0) {
        try {
            if (!append(fileName, summary.text(title, currentTimeText(), size)))
                outcome = MPI_ERR_IO;
        } catch (const std::bad_alloc&) {
            outcome = MPI_ERR_NO_MEM;
        }
    }
    if (const int code = MPI_Bcast(&outcome, 1, MPI_INT, root, job.comm); code != MPI_SUCCESS)
        outcome = code;
    else if (outcome == MPI_SUCCESS && sent != MPI_SUCCESS)
        outcome = sent;
    if (timing && clearAfterReport != 0)
        KelClearTiming();
    return outcome;
}

// MPI_Initialized and MPI_Finalized are the two calls that MPI allows
// before MPI_Init and after MPI_Finalize.
bool mpiRunning()
{
    int initialized = 0;
    int finalized = 0;
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    return initialized != 0 && finalized == 0;
}

} // namespace
} // namespace kel::mpi

extern "C" KEL_MPI_API int KelReportTimingSummaryMPI(MPI_Comm comm, int root, const char* fileName,
                                                     const char* title, int clearAfterReport)
{
    if (!kel::mpi::mpiRunning())
        return MPI_ERR_OTHER;
    if (comm == MPI_COMM_NULL)
        return MPI_ERR_COMM;
    kel::mpi::Duplicate temporary;
    kel::mpi::Duplicate* job = nullptr;
    bool isTemporary = false;
    if (const int code = kel::mpi::duplicateOf(comm, job, temporary, isTemporary); code != MPI_SUCCESS)
        return code;
    int outcome = MPI_ERR_OTHER;
    try {
        outcome = kel::mpi::report(*job, root, fileName, title, clearAfterReport);
    } catch (...) {
        // KelClearTiming raises nothing here; this keeps the promise anyway.
    }
    if (isTemporary)
        MPI_Comm_free(&temporary.comm);
    return outcome;
}

extern "C" KEL_MPI_API int KelReportTimingSummaryMPIFortran(MPI_Fint comm, int root, const char* fileName,
                                                            const char* title, int clearAfterReport)
{
    // MPI_Comm_f2c itself is refused outside MPI's run.
    if (!kel::mpi::mpiRunning())
        return MPI_ERR_OTHER;
    return KelReportTimingSummaryMPI(MPI_Comm_f2c(comm), root, fileName, title, clearAfterReport);
}
