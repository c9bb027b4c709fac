// An OpenMP tool for LLVM's OpenMP runtime, which loads it when a program
// names it in OMP_TOOL_LIBRARIES: every thread of a parallel region adopts
// the timing context of the thread that encountered the region, so that the
// timers started in the region are listed under the timer that was open
// around it, as if one thread had run the whole loop. The program itself
// needs no change.
//
// It reaches the main library only through its exported functions, and the
// OpenMP runtime only through the callbacks it registers: it does not link
// the runtime that loads it.
#include <omp-tools.h>

#include "KelTiming.h"

namespace {

// On the encountering thread, before any thread of the region runs: the
// innermost open timer there (or the context that thread adopted itself, in
// a nested region) is the place of the region's timers.
void parallelBegin(ompt_data_t* /*encounteringTaskData*/, const ompt_frame_t* /*encounteringTaskFrame*/,
                   ompt_data_t* parallelData, unsigned int /*requestedParallelism*/, int /*flags*/,
                   const void* /*codeAddress*/)
{
    parallelData->value = KelGetTimingContext();
}

// On each thread of the region, around its share of the region's work. The
// thread's own place is kept in the task's data and given back at the end,
// so that a worker of an outer region that encountered this one goes on
// under the outer region's context, and other threads return to their own
// top level. The encountering thread adopts its own innermost context,
// which changes nothing. A refused adoption leaves the thread where it was,
// its timers are listed there, and the region runs on.
void implicitTask(ompt_scope_endpoint_t endpoint, ompt_data_t* parallelData, ompt_data_t* taskData,
                  unsigned int /*actualParallelism*/, unsigned int /*index*/, int flags)
{
    // The initial task is the program's own thread outside any region; it
    // keeps its place.
    if ((flags & static_cast<int>(ompt_task_initial)) != 0)
        return;
    if (endpoint == ompt_scope_begin) {
        taskData->value = KelGetTimingContext();
        // The runtime passes the region's data at the beginning only.
        if (parallelData != nullptr)
            KelAdoptTimingContext(parallelData->value);
    } else if (endpoint == ompt_scope_end) {
        KelAdoptTimingContext(taskData->value);
    }
}

bool setCallback(ompt_set_callback_t set, ompt_callbacks_t event, ompt_callback_t callback)
{
    // A callback the runtime dispatches only sometimes would leave threads
    // adopted with nothing to give their place back.
    return set(event, callback) == ompt_set_always;
}

int initialize(ompt_function_lookup_t lookup, int /*initialDeviceNumber*/, ompt_data_t* /*toolData*/)
{
    const auto setCallbackFunction = reinterpret_cast<ompt_set_callback_t>(lookup("ompt_set_callback"));
    if (setCallbackFunction == nullptr)
        return 0;
    // Without either callback the tool would only be half there; returning
    // 0 has the runtime dispatch none of them.
    const bool registered =
        setCallback(setCallbackFunction, ompt_callback_implicit_task,
                    reinterpret_cast<ompt_callback_t>(&implicitTask)) &&
        setCallback(setCallbackFunction, ompt_callback_parallel_begin,
                    reinterpret_cast<ompt_callback_t>(&parallelBegin));
    return registered ? 1 : 0;
}

void finalize(ompt_data_t* /*toolData*/) {}

ompt_start_tool_result_t startToolResult = {&initialize, &finalize, {0}};

} // namespace

// The one symbol the runtime looks up in a tool library; omp-tools.h does
// not declare it.
extern "C" __attribute__((visibility("default"))) ompt_start_tool_result_t*
ompt_start_tool(unsigned int ompVersion, const char* runtimeVersion);

ompt_start_tool_result_t* ompt_start_tool(unsigned int /*ompVersion*/, const char* /*runtimeVersion*/)
{
    return &startToolResult;
}
