# Configures, builds and runs the outside project against the installed tree,
# finding the library with find_package(KelTiming CONFIG) through
# CMAKE_PREFIX_PATH.
set(binary_dir "${WORK_DIR}/find-package")
file(REMOVE_RECURSE "${binary_dir}")

set(configure_arguments
    -S "${PROJECT_DIR}" -B "${binary_dir}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DEXPECTED_PREFIX=${PREFIX}")
if(MAKE_PROGRAM)
    list(APPEND configure_arguments "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()

foreach(step IN ITEMS configure build run)
    if(step STREQUAL "configure")
        set(command "${CMAKE_COMMAND}" ${configure_arguments})
    elseif(step STREQUAL "build")
        set(command "${CMAKE_COMMAND}" --build "${binary_dir}")
    else()
        set(command "${binary_dir}/kel-consumer" "${binary_dir}/consumer.kelreport.txt")
    endif()
    execute_process(COMMAND ${command}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Consumer ${step} failed (${status}):\n${out}")
    endif()
endforeach()
message(STATUS "${out}")
