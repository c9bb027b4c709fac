# Runs HOST, whose last static destructor times after the library's own have
# run, and fails unless it ends well and its report is in REPORT.
file(REMOVE "${REPORT}")
execute_process(COMMAND "${HOST}" "${REPORT}" RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HOST} ended with '${status}':\n${errors}")
endif()
file(READ "${REPORT}" text)
if(NOT text MATCHES "^Last    ")
    message(FATAL_ERROR "no report from the late destructor in ${REPORT}:\n${text}")
endif()
