# Links a C host against the build tree as a makefile would, with -L the
# library's build directory and -lKelTiming: the development link there must
# name the library beside it, the program must record the library's SONAME,
# LIBRARY_FILE_NAME, and run.
set(link "${LIBRARY_DIR}/libKelTiming.so")
if(NOT IS_SYMLINK "${link}")
    message(FATAL_ERROR "${link} is not a link")
endif()
file(READ_SYMLINK "${link}" target)
if(NOT target STREQUAL LIBRARY_FILE_NAME)
    message(FATAL_ERROR "${link} names '${target}', expected '${LIBRARY_FILE_NAME}' beside it")
endif()
if(NOT EXISTS "${link}")
    message(FATAL_ERROR "${link} names '${target}', which is not there")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(program "${WORK_DIR}/kel-consumer")
# Sanitizer builds need their flags in the host too.
separate_arguments(flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
execute_process(
    COMMAND "${C_COMPILER}" ${flags} "-I${INCLUDE_DIR}" "${SOURCE}" -o "${program}"
        "-L${LIBRARY_DIR}" -lKelTiming
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Linking against the build tree with -L${LIBRARY_DIR} -lKelTiming failed:\n${out}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${program}" OUTPUT_VARIABLE headers)
string(REGEX MATCHALL "NEEDED +libKelTiming[^\n]*" needed "${headers}")
string(REGEX REPLACE "NEEDED +" "" needed "${needed}")
if(NOT needed STREQUAL LIBRARY_FILE_NAME)
    message(FATAL_ERROR "The host needs '${needed}', expected '${LIBRARY_FILE_NAME}'")
endif()

set(ENV{LD_LIBRARY_PATH} "${LIBRARY_DIR}")
execute_process(COMMAND "${program}" "${WORK_DIR}/consumer.kelreport.txt"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The host linked against the build tree failed (${status}):\n${out}")
endif()
message(STATUS "${out}")
