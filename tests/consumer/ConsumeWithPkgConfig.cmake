# Compiles and runs the outside project's program with the flags that
# `pkg-config --cflags --libs keltiming` gives for the installed tree.
set(binary_dir "${WORK_DIR}/pkg-config")
file(REMOVE_RECURSE "${binary_dir}")
file(MAKE_DIRECTORY "${binary_dir}")

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
execute_process(COMMAND "${PKG_CONFIG}" --modversion keltiming
    RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT version STREQUAL "2.1.1")
    message(FATAL_ERROR "pkg-config --modversion keltiming: '${version}' (${status}) ${error}")
endif()
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs keltiming
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs keltiming failed: ${error}")
endif()
if(NOT flags MATCHES "-lKelTiming[.]211( |$)")
    message(FATAL_ERROR "Expected -lKelTiming.211 among the flags: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")

set(program "${binary_dir}/kel-consumer")
execute_process(
    COMMAND "${C_COMPILER}" ${c_flags} "${PROJECT_DIR}/main.c" -o "${program}" ${flags}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Compiling with the pkg-config flags (${flags}) failed:\n${out}")
endif()

# The flags give no run-time search path, as for a library in a system
# directory.
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/${LIBDIR}")
execute_process(COMMAND "${program}" "${binary_dir}/consumer.kelreport.txt"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The consumer failed (${status}):\n${out}")
endif()
message(STATUS "${out}")
