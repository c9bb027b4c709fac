# Fails unless the tool library TOOL exports ompt_start_tool alone, needs
# the main library (file name LIBRARY_FILE_NAME) and no OpenMP runtime: the
# runtime that loads it is the program's, LLVM's or another.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${NM}" -D --defined-only "${TOOL}"
    OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm failed on ${TOOL}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" symbol "${line}")
    list(APPEND exported "${symbol}")
endforeach()
if(NOT exported STREQUAL "ompt_start_tool")
    message(FATAL_ERROR "${TOOL} exports: ${exported}\nexpected: ompt_start_tool")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${TOOL}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump failed on ${TOOL}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
string(REGEX REPLACE "NEEDED +" "" needed "${needed}")
if(NOT LIBRARY_FILE_NAME IN_LIST needed OR needed MATCHES "omp")
    message(FATAL_ERROR "${TOOL} needs: ${needed}\nexpected ${LIBRARY_FILE_NAME} and no OpenMP runtime")
endif()
message(STATUS "exports: ${exported}; needs: ${needed}")
