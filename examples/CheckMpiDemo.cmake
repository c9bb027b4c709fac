# Runs kel-heat-mpi-demo on a small plate on 2 and then 4 ranks: each run
# must succeed, leave one report per rank in its own file, in the directory
# it was started from, that `kel-report merge` reads; both must compute the
# same plate. DEMO, KEL_REPORT, MPIEXEC, NUMPROC_FLAG and WORK_DIR are set
# by the test.
foreach(variable IN ITEMS DEMO KEL_REPORT MPIEXEC NUMPROC_FLAG WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()

set(small --grid 96 --steps 400 --blocks 4 --halo 8)
foreach(ranks IN ITEMS 2 4)
    set(dir "${WORK_DIR}/np${ranks}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND "${MPIEXEC}" ${NUMPROC_FLAG} ${ranks} "${DEMO}" ${small}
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

    set(files "")
    math(EXPR last "${ranks} - 1")
    foreach(rank RANGE ${last})
        set(file "${dir}/heat-mpi.rank-${rank}.kelreport.txt")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "rank ${rank} left no report file\n${shown}")
        endif()
        file(READ "${file}" report)
        if(NOT report MATCHES "^kel-heat-mpi-demo 96x96, 400 steps, rank ${rank} of ${ranks}    ")
            message(FATAL_ERROR "rank ${rank}'s file does not hold its one report:\n${report}")
        endif()
        list(APPEND files "${file}")
    endforeach()

    execute_process(COMMAND "${KEL_REPORT}" merge ${files}
        RESULT_VARIABLE status OUTPUT_VARIABLE merged ERROR_VARIABLE err)
    if(NOT status STREQUAL "0" OR NOT err STREQUAL "")
        message(FATAL_ERROR "kel-report merge of the ${ranks} files:\n${merged}\n${err}")
    endif()
    if(NOT merged MATCHES "\nHeat MPI demo +${ranks} ")
        message(FATAL_ERROR "merge should find 'Heat MPI demo' in all ${ranks} files:\n${merged}")
    endif()
endforeach()

# Halos that were not exchanged, or exchanged wrongly, change the field.
if(NOT plate_2 STREQUAL plate_4)
    message(FATAL_ERROR "2 ranks computed '${plate_2}', 4 ranks '${plate_4}'")
endif()
