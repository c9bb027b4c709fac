# Runs HOST twenty times in each way of ending the process while threads
# time; every run must end by itself with status 0.
foreach(mode IN ITEMS return exit)
    foreach(run RANGE 1 20)
        execute_process(COMMAND ${EMULATOR} "${HOST}" ${mode} RESULT_VARIABLE status TIMEOUT 20
            ERROR_VARIABLE errors)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "run ${run} (${mode}) ended with '${status}':\n${errors}")
        endif()
    endforeach()
endforeach()
