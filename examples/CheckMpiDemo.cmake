# Runs kel-heat-mpi-demo on a small plate on 2 and then 4 ranks: each run
# must succeed and leave one job summary in heat-mpi.kelreport.txt, in the
# directory it was started from, with every rank's halo exchanges and
# computes and all their calls. The run on 4 ranks asks for per-rank reports
# too: it must leave each rank's elapsed report and timing summary in a file
# of its own, and `kel-report merge` of the files must find the same calls.
# Both runs must compute the same plate. DEMO, KEL_REPORT, MPIEXEC,
# NUMPROC_FLAG and WORK_DIR are set by the test.
foreach(variable IN ITEMS DEMO KEL_REPORT MPIEXEC NUMPROC_FLAG WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

# Blocks of 100 steps, each with 13 exchanges: 12 before 8 steps, 1 before 4.
set(small --grid 96 --steps 400 --blocks 4 --halo 8)
set(exchanges_per_block 13)
foreach(ranks IN ITEMS 2 4)
    set(dir "${WORK_DIR}/np${ranks}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    set(per_rank "")
    if(ranks EQUAL 4)
        set(per_rank --per-rank)
    endif()
    execute_process(COMMAND "${MPIEXEC}" ${NUMPROC_FLAG} ${ranks} "${DEMO}" ${small} ${per_rank}
        WORKING_DIRECTORY "${dir}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
        TIMEOUT 60)
    set(shown "--- ${ranks} ranks, status ${status}\n--- stdout:\n${out}\n--- stderr:\n${err}")
    if(NOT status STREQUAL "0")
        message(FATAL_ERROR "the demo failed\n${shown}")
    endif()
    if(NOT out MATCHES "in ${ranks} strips, halos of 8 rows, after 400 steps:\n  (total heat [^\n]+)\n")
        message(FATAL_ERROR "expected the plate's totals on stdout\n${shown}")
    endif()
    set(plate_${ranks} "${CMAKE_MATCH_1}")

    # The job summary: per path the ranks that have it and their calls, the
    # rest of the fields numbers, the name after its depth's indentation;
    # then the starts and stops of every rank.
    set(job_file "${dir}/heat-mpi.kelreport.txt")
    if(NOT EXISTS "${job_file}")
        message(FATAL_ERROR "no job summary\n${shown}")
    endif()
    file(READ "${job_file}" job)
    set(job_header "kel-heat-mpi-demo 96x96, 400 steps, ${ranks} ranks    [^\n]+\n-+\n")
    set(job_heading "     ranks        calls   total-min min-rank  total-mean   total-max max-rank imbalance   self-mean  depth    total-sd  name\n")
    if(NOT job MATCHES "^${job_header}${ranks} ranks, ${ranks} with timing on\n${job_heading}[^=]*\nTiming overhead: [0-9]+ starts, [0-9]+ stops\n=+\n\n\n$")
        message(FATAL_ERROR "heat-mpi.kelreport.txt does not hold one job summary:\n${job}")
    endif()
    math(EXPR calls "${ranks} * ${exchanges_per_block}")
    set(fields " +[^ ]+ +[0-9]+ +[^ ]+ +[^ ]+ +[0-9]+ +[^ ]+ +[^ ]+ +")
    foreach(first IN ITEMS 1 101 201 301)
        math(EXPR last "${first} + 99")
        set(block " +${ranks} +${ranks}${fields}3 +[^ ]+      Steps ${first}-${last}\n")
        foreach(phase IN ITEMS "Halo exchange" "Compute")
            string(APPEND block " +${ranks} +${calls}${fields}4 +[^ ]+        ${phase}\n")
        endforeach()
        if(NOT job MATCHES "\n${block}")
            message(FATAL_ERROR "the job summary has no block of steps ${first}-${last} with "
                "${calls} exchanges and computes:\n${job}")
        endif()
    endforeach()
    if(NOT per_rank)
        if(EXISTS "${dir}/heat-mpi.rank-0.kelreport.txt")
            message(FATAL_ERROR "per-rank reports without --per-rank\n${shown}")
        endif()
        continue()
    endif()

    set(files "")
    math(EXPR last "${ranks} - 1")
    foreach(rank RANGE ${last})
        set(file "${dir}/heat-mpi.rank-${rank}.kelreport.txt")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "rank ${rank} left no report file\n${shown}")
        endif()
        file(READ "${file}" report)
        set(header "kel-heat-mpi-demo 96x96, 400 steps, rank ${rank} of ${ranks}    [^\n]+\n-+\n")
        set(elapsed "${header}(  [^\n]*: [0-9.e+-]+\n)*=+\n\n\n")
        set(summary "${header}calls  threads [^=]*\nTiming overhead: [^\n]+\n=+\n\n\n")
        if(NOT report MATCHES "^${elapsed}${summary}$")
            message(FATAL_ERROR "rank ${rank}'s file does not hold its elapsed report and then "
                "its timing summary:\n${report}")
        endif()
        list(APPEND files "${file}")
    endforeach()

    execute_process(COMMAND "${KEL_REPORT}" merge ${files}
        RESULT_VARIABLE status OUTPUT_VARIABLE merged ERROR_VARIABLE err)
    if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
        message(FATAL_ERROR "kel-report merge of the ${ranks} files:\n${merged}\n${err}")
    endif()
    # Merge reads each file's last report, the summary, which lists every
    # path however short: Files and Calls count every rank's.
    set(rows " *${ranks} +${ranks} [^\n]*  Heat MPI demo")
    foreach(first IN ITEMS 1 101 201 301)
        math(EXPR last "${first} + 99")
        foreach(phase IN ITEMS "Halo exchange" "Compute")
            list(APPEND rows " *${ranks} +${calls} [^\n]*  Heat MPI demo/Solve/Steps ${first}-${last}/${phase}")
        endforeach()
    endforeach()
    foreach(row IN LISTS rows)
        if(NOT merged MATCHES "\n${row}\n")
            message(FATAL_ERROR "merge of the ${ranks} files has no row '${row}':\n${merged}")
        endif()
    endforeach()
endforeach()

# Halos that were not exchanged, or exchanged wrongly, change the field.
if(NOT plate_2 STREQUAL plate_4)
    message(FATAL_ERROR "2 ranks computed '${plate_2}', 4 ranks '${plate_4}'")
endif()
