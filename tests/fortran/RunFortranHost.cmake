# Installs BUILD_DIR into a scratch prefix, builds the Fortran project in
# PROJECT_DIR against it with find_package, runs the program and checks its
# report, then checks that a wrong stop without stat, a start of a name that
# holds a NUL and refused adoptions without stat end the program with their
# messages.
set(prefix "${WORK_DIR}/installed")
set(binary_dir "${WORK_DIR}/host")
set(report "${WORK_DIR}/fortran-host.kelreport.txt")
file(REMOVE_RECURSE "${prefix}" "${binary_dir}")
file(REMOVE "${report}")

function(run step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${step} failed (${status}):\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${CONFIG}")
foreach(file IN ITEMS include/keltiming.mod lib/libKelTimingFortran.a)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "Not installed: ${file}")
    endif()
endforeach()

set(configure -S "${PROJECT_DIR}" -B "${binary_dir}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_Fortran_COMPILER=${Fortran_COMPILER}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}")
if(MAKE_PROGRAM)
    list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run("Configuring the Fortran host" "${CMAKE_COMMAND}" ${configure})
run("Building the Fortran host" "${CMAKE_COMMAND}" --build "${binary_dir}")
run("The Fortran host" "${binary_dir}/kel-fortran-host" "${report}")
message(STATUS "${out}")

# One report, the title without its trailing blanks, the timers nested, and
# the section ' Phase' after an empty line.
file(READ "${report}" text)
set(date "[A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9][0-9][0-9]")
set(seconds "0[.][0-9]+")
set(expected "^Fortran host    ${date}\n-+\n  Solve: ${seconds}\n    Assemble: ${seconds}\n"
    "    Unaccounted: ${seconds}\n\n  Phase: ${seconds}\n=+\n\n\n$")
string(JOIN "" expected ${expected})
if(NOT text MATCHES "${expected}")
    message(FATAL_ERROR "Unexpected report in ${report}:\n${text}")
endif()

# A wrong stop without stat ends the program through error stop, with a
# message naming both timers, before it prints anything more; never through
# the C++ runtime's terminate. So do a start of a name that holds a NUL (the
# NUL may not reach the text that CMake reads) and refused adoptions without
# stat, each with a message of its own.
set(refusals
    wrong-stop "kel_stop_timer[(]'Solve'[)] refused: the innermost open timer is 'Assemble'"
    nul-start "kel_start_timer[(]'A.?B'[)] refused: the name holds a NUL character"
    stale-adopt "kel_adopt_timing_context refused: the context is stale"
    open-adopt "kel_adopt_timing_context refused: this thread has timers of its own open, the innermost is 'Assemble'")
while(refusals)
    list(POP_FRONT refusals mode message)
    execute_process(COMMAND "${binary_dir}/kel-fortran-host" "${report}" ${mode}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status EQUAL 0 OR out MATCHES "still running|terminate" OR NOT out MATCHES "${message}")
        message(FATAL_ERROR "${mode} did not end the program as expected (${status}):\n${out}")
    endif()
    message(STATUS "${mode} ended the program (${status}):\n${out}")
endwhile()
