# Runs HOST with KEL_TIMING_TRACE_AT_EXIT (and KEL_TIMING_REPORT_AT_EXIT) set
# to names with %p, %r and %%, and to relative ones, in fresh directories
# under DIR, and checks which files the process's end wrote there.
set(rank_variables OMPI_COMM_WORLD_RANK PMI_RANK PMIX_RANK SLURM_PROCID)
foreach(variable IN LISTS rank_variables ITEMS KEL_TIMING_REPORT_AT_EXIT KEL_TIMING_TRACE_AT_EXIT KEL_TIMING_AGGREGATE)
    unset(ENV{${variable}})
endforeach()
set(ENV{KEL_ENABLE_TIMING_ANALYSIS} 1)

function(fresh_directory directory)
    file(REMOVE_RECURSE "${directory}")
    file(MAKE_DIRECTORY "${directory}")
endfunction()

# Runs the host in `directory` with the VAR=value settings that follow, and
# with `arguments` (a ;-list; "-" for none). "pair" runs two hosts at the
# same time instead, one writing to the other through a pipe.
function(run_host what directory arguments)
    foreach(setting IN LISTS ARGN)
        string(REGEX MATCH "^[^=]*" name "${setting}")
        string(REGEX REPLACE "^[^=]*=" "" value "${setting}")
        set(ENV{${name}} "${value}")
    endforeach()
    if(arguments STREQUAL "pair")
        set(commands COMMAND ${EMULATOR} "${HOST}" write COMMAND ${EMULATOR} "${HOST}" read)
    elseif(arguments STREQUAL "-")
        set(commands COMMAND ${EMULATOR} "${HOST}")
    else()
        set(commands COMMAND ${EMULATOR} "${HOST}" ${arguments})
    endif()
    execute_process(${commands} WORKING_DIRECTORY "${directory}" RESULTS_VARIABLE statuses TIMEOUT 60)
    foreach(setting IN LISTS ARGN)
        string(REGEX MATCH "^[^=]*" name "${setting}")
        unset(ENV{${name}})
    endforeach()
    foreach(status IN LISTS statuses)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${what}: ${HOST} exited with '${statuses}'")
        endif()
    endforeach()
endfunction()

# The names of the files in `directory`, sorted.
function(files_in directory out)
    file(GLOB found RELATIVE "${directory}" "${directory}/*")
    list(SORT found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(expect_files what directory expected)
    files_in("${directory}" found)
    if(NOT found STREQUAL expected)
        message(FATAL_ERROR "${what}: expected the files '${expected}' in ${directory}, found '${found}'")
    endif()
endfunction()

# A whole trace of the host's timer; its events' pid in `pid_out`.
function(check_trace what file pid_out)
    file(READ "${file}" text)
    if(NOT text MATCHES "^{\"traceEvents\": \\[.*\"name\":\"Host work\".*\\], \"displayTimeUnit\": \"ms\"}\n$")
        message(FATAL_ERROR "${what}: not the host's trace in ${file}:\n${text}")
    endif()
    string(REGEX MATCH "\"pid\":([0-9]+)," pid "${text}")
    set(${pid_out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# %p: a file per process, named by the id its events carry; two processes
# at the same time, since a system may give an ended process's id again.
set(directory "${DIR}/process")
fresh_directory("${directory}")
run_host("%p" "${directory}" pair "KEL_TIMING_TRACE_AT_EXIT=${directory}/trace.%p.json")
files_in("${directory}" traces)
list(LENGTH traces count)
if(NOT count EQUAL 2)
    message(FATAL_ERROR "%p: expected a trace of each of two processes, found '${traces}'")
endif()
foreach(trace IN LISTS traces)
    check_trace("%p" "${directory}/${trace}" pid)
    if(NOT trace STREQUAL "trace.${pid}.json")
        message(FATAL_ERROR "%p: ${trace} holds the events of process ${pid}")
    endif()
endforeach()

# %r: the rank of the first launcher's variable set to a number, 0 without
# one; %% a percent sign, and any other % as it is; the report's variable
# takes the same names. Each case: the files expected, then the settings.
foreach(case IN ITEMS
        "report.rank-3.txt,trace.rank-3.json|OMPI_COMM_WORLD_RANK=3"
        "report.rank-7.txt,trace.rank-7.json|PMI_RANK=7|SLURM_PROCID=9"
        "report.rank-5.txt,trace.rank-5.json|PMIX_RANK=rank five|SLURM_PROCID=5"
        "report.rank-0.txt,trace.rank-0.json"
        "report.rank-0.txt,trace.100%-%x.json|KEL_TIMING_TRACE_AT_EXIT=trace.100%%-%x.json")
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case expected)
    string(REPLACE "," ";" expected "${expected}")
    set(directory "${DIR}/rank")
    fresh_directory("${directory}")
    run_host("${expected}" "${directory}" -
        "KEL_TIMING_TRACE_AT_EXIT=trace.rank-%r.json" "KEL_TIMING_REPORT_AT_EXIT=report.rank-%r.txt" ${case})
    expect_files("${case}" "${directory}" "${expected}")
    list(GET expected 1 trace)
    check_trace("${case}" "${directory}/${trace}" pid)
endforeach()

# A relative name is the working directory's when the library loads: the
# host's change of directory moves neither file.
set(directory "${DIR}/relative")
fresh_directory("${directory}/start")
fresh_directory("${directory}/elsewhere")
run_host("a relative name" "${directory}/start" "chdir;${directory}/elsewhere"
    "KEL_TIMING_TRACE_AT_EXIT=trace.json" "KEL_TIMING_REPORT_AT_EXIT=report.txt")
expect_files("a relative name" "${directory}/start" "report.txt;trace.json")
expect_files("a relative name" "${directory}/elsewhere" "")
check_trace("a relative name" "${directory}/start/trace.json" pid)

# Timing off: nothing.
set(directory "${DIR}/off")
fresh_directory("${directory}")
unset(ENV{KEL_ENABLE_TIMING_ANALYSIS})
run_host("timing off" "${directory}" - "KEL_TIMING_TRACE_AT_EXIT=trace.json")
expect_files("timing off" "${directory}" "")
