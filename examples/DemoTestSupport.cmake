# Helpers for the scripts that run kel-heat-demo: DEMO is the program,
# EMULATOR what runs it when cross-built (may be empty), WORK_DIR a scratch
# directory.

foreach(variable IN ITEMS DEMO WORK_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")

set(kel_failures 0)

# run_demo(args...): runs the demo; sets demo_status, demo_out, demo_err, with
# Windows line ends turned into line feeds.
function(run_demo)
    execute_process(COMMAND ${EMULATOR} "${DEMO}" ${ARGN}
        WORKING_DIRECTORY "${WORK_DIR}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
    set(demo_status "${status}" PARENT_SCOPE)
    set(demo_out "${out}" PARENT_SCOPE)
    set(demo_err "${err}" PARENT_SCOPE)
endfunction()

# fail(message): records a failed check; finish() ends the script.
macro(fail message)
    message(SEND_ERROR "${message}\n--- status: ${demo_status}\n--- stdout:\n${demo_out}\n--- stderr:\n${demo_err}")
    math(EXPR kel_failures "${kel_failures} + 1")
endmacro()

macro(finish)
    if(kel_failures GREATER 0)
        message(FATAL_ERROR "${kel_failures} check(s) failed")
    endif()
endmacro()

# The file's text with Windows line ends turned into line feeds, "" if absent.
function(read_text path result)
    set(text "")
    if(EXISTS "${path}")
        file(READ "${path}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
    endif()
    set(${result} "${text}" PARENT_SCOPE)
endfunction()
