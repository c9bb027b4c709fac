# Runs kel-report once and checks its exit status and output.
#   TOOL           the built kel-report
#   ARGS           its arguments, separated by "|"
#   WORKDIR        where it runs (relative file names in ARGS resolve here)
#   EXIT           the expected exit status
#   STDOUT/STDERR  regular expressions the output must match (optional)
#   OUTPUT_FILE    a file the run must write, OUTPUT_MATCH a regex for it
#   INPUT          a file in WORKDIR given as the standard input (optional)
string(REPLACE "|" ";" args "${ARGS}")
if(OUTPUT_FILE)
    file(REMOVE "${WORKDIR}/${OUTPUT_FILE}")
endif()
set(input)
if(INPUT)
    set(input INPUT_FILE "${WORKDIR}/${INPUT}")
endif()
execute_process(
    COMMAND "${TOOL}" ${args}
    ${input}
    WORKING_DIRECTORY "${WORKDIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
set(shown "kel-report ${args}\nexit status: ${status}\nstdout:\n${out}\nstderr:\n${err}")
if(NOT status STREQUAL EXIT)
    message(FATAL_ERROR "expected exit status ${EXIT}\n${shown}")
endif()
if(DEFINED STDOUT AND NOT out MATCHES "${STDOUT}")
    message(FATAL_ERROR "stdout does not match '${STDOUT}'\n${shown}")
endif()
if(DEFINED STDERR AND NOT err MATCHES "${STDERR}")
    message(FATAL_ERROR "stderr does not match '${STDERR}'\n${shown}")
endif()
if(NOT EXIT EQUAL 0 AND NOT err MATCHES "^kel-report: ")
    message(FATAL_ERROR "an error must be reported on stderr\n${shown}")
endif()
if(OUTPUT_FILE)
    if(NOT EXISTS "${WORKDIR}/${OUTPUT_FILE}")
        message(FATAL_ERROR "${OUTPUT_FILE} was not written\n${shown}")
    endif()
    file(READ "${WORKDIR}/${OUTPUT_FILE}" written)
    if(NOT written MATCHES "${OUTPUT_MATCH}")
        message(FATAL_ERROR "${OUTPUT_FILE} does not match '${OUTPUT_MATCH}'\n${shown}")
    endif()
    file(REMOVE "${WORKDIR}/${OUTPUT_FILE}")
endif()
