# Configures, builds and runs the outside project against the installed tree,
# finding the library with find_package(KelTiming CONFIG) through
# CMAKE_PREFIX_PATH: the C program, the function timers' names, and the C++
# host in C++17 and C++20, with and without timing compiled out.
set(binary_dir "${WORK_DIR}/find-package")
file(REMOVE_RECURSE "${binary_dir}")

set(configure_arguments
    -S "${PROJECT_DIR}" -B "${binary_dir}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DEXPECTED_PREFIX=${PREFIX}"
    "-DEXPECTED_VERSION=${VERSION}")
if(MAKE_PROGRAM)
    list(APPEND configure_arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()

# step(name command...): runs the command, ends the script when it fails.
function(step name)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Consumer ${name} failed (${status}):\n${out}")
    endif()
    if(NOT name MATCHES "^(configure|build)$")
        message(STATUS "${out}")
    endif()
endfunction()

step(configure "${CMAKE_COMMAND}" ${configure_arguments})
step(build "${CMAKE_COMMAND}" --build "${binary_dir}")
step(kel-consumer "${binary_dir}/kel-consumer" "${binary_dir}/consumer.kelreport.txt")
step(kel-function-timer-host "${binary_dir}/kel-function-timer-host")
foreach(host IN ITEMS cxx17 cxx20 disabled-cxx17 disabled-cxx20)
    set(program kel-scoped-timer-host-${host})
    step(${program} "${binary_dir}/${program}" "${binary_dir}/${program}")
endforeach()
