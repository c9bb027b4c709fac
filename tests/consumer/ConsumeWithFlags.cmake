# Compiles and runs the outside project's C program and C++ hosts with plain
# compiler flags for the installed tree, as a makefile would (the C++ hosts
# also with Clang, when CLANG_CXX_COMPILER is given): the flags that
# `pkg-config --cflags --libs keltiming` gives when PKG_CONFIG is set,
# otherwise -I, -L and -lKelTiming written by hand. Either way the programs
# link through the development link and must still load the library by its
# SONAME, LIBRARY_FILE_NAME.
if(PKG_CONFIG)
    set(binary_dir "${WORK_DIR}/pkg-config")
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
    execute_process(COMMAND "${PKG_CONFIG}" --modversion keltiming
        RESULT_VARIABLE status OUTPUT_VARIABLE modversion ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT modversion STREQUAL VERSION)
        message(FATAL_ERROR "pkg-config --modversion keltiming: '${modversion}' (${status}), "
            "expected '${VERSION}' ${error}")
    endif()
    execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs keltiming
        RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "pkg-config --cflags --libs keltiming failed: ${error}")
    endif()
    if(NOT flags MATCHES "(^| )-lKelTiming( |$)")
        message(FATAL_ERROR "Expected -lKelTiming among the flags: ${flags}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
else()
    set(binary_dir "${WORK_DIR}/link-flags")
    set(flags "-I${PREFIX}/${INCLUDEDIR}" "-L${PREFIX}/${LIBDIR}" -lKelTiming)
endif()
file(REMOVE_RECURSE "${binary_dir}")
file(MAKE_DIRECTORY "${binary_dir}")

# The flags give no run-time search path, as for a library in a system
# directory.
set(ENV{LD_LIBRARY_PATH} "${PREFIX}/${LIBDIR}")

# build_and_run(name source argument compiler flags...): compiles
# PROJECT_DIR/source into binary_dir/name with the flags and the library's,
# checks which library it needs, and runs it with the argument.
function(build_and_run name source argument compiler)
    set(program "${binary_dir}/${name}")
    execute_process(
        COMMAND "${compiler}" ${ARGN} "${PROJECT_DIR}/${source}" -o "${program}" ${flags}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Compiling ${source} with the flags ${flags} failed:\n${out}")
    endif()

    execute_process(COMMAND "${OBJDUMP}" -p "${program}"
        RESULT_VARIABLE status OUTPUT_VARIABLE headers ERROR_VARIABLE error)
    string(REGEX MATCHALL "NEEDED +libKelTiming[^\n]*" needed "${headers}")
    string(REGEX REPLACE "NEEDED +" "" needed "${needed}")
    if(NOT status EQUAL 0 OR NOT needed STREQUAL LIBRARY_FILE_NAME)
        message(FATAL_ERROR "${name} needs '${needed}', expected '${LIBRARY_FILE_NAME}' ${error}")
    endif()

    execute_process(COMMAND "${program}" "${argument}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name} failed (${status}):\n${out}")
    endif()
    message(STATUS "${out}")
endfunction()

# build_and_run_without_library(name source argument compiler flags...):
# compiles PROJECT_DIR/source with timing compiled out, given the include
# directory alone, checks that it needs no library of ours, and runs it.
function(build_and_run_without_library name source argument compiler)
    set(program "${binary_dir}/${name}")
    execute_process(
        COMMAND "${compiler}" ${ARGN} -DKELTIMING_DISABLE "-I${PREFIX}/${INCLUDEDIR}"
            "${PROJECT_DIR}/${source}" -o "${program}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Compiling ${source} with timing compiled out failed:\n${out}")
    endif()
    execute_process(COMMAND "${OBJDUMP}" -p "${program}" OUTPUT_VARIABLE headers)
    if(headers MATCHES "NEEDED +libKelTiming")
        message(FATAL_ERROR "${name} needs the library with timing compiled out")
    endif()
    execute_process(COMMAND "${program}" "${argument}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name} failed (${status}):\n${out}")
    endif()
    message(STATUS "${out}")
endfunction()

separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
build_and_run(kel-consumer main.c "${binary_dir}/consumer.kelreport.txt"
    "${C_COMPILER}" ${c_flags})
# The C++ hosts with the build's C++ compiler and, when given, with Clang:
# the function timers' names must come out the same.
set(strict -std=c++17 -Wall -Wextra -pedantic -Werror)
set(compilers "${CXX_COMPILER}")
if(CLANG_CXX_COMPILER)
    list(APPEND compilers "${CLANG_CXX_COMPILER}")
endif()
foreach(compiler IN LISTS compilers)
    get_filename_component(id "${compiler}" NAME)
    build_and_run(kel-scoped-timer-host-${id} ScopedTimerHost.cpp "${binary_dir}/scoped-timer-host-${id}"
        "${compiler}" ${strict} ${cxx_flags})
    build_and_run(kel-function-timer-host-${id} FunctionTimerHost.cpp "" "${compiler}" ${strict} ${cxx_flags})
    build_and_run_without_library(kel-scoped-timer-host-disabled-${id} ScopedTimerHost.cpp
        "${binary_dir}/scoped-timer-host-disabled-${id}" "${compiler}" ${strict} ${cxx_flags})
endforeach()
