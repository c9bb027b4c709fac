# Fails unless the export table of the DLL LIBRARY, as OBJDUMP -p prints it,
# holds exactly the functions in EXPECTED under their plain names: no
# stdcall decoration (@N), no C++ mangling, no exports by ordinal only.
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

if(NOT headers MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${LIBRARY} has no export table")
endif()
math(EXPR address_count "0x${CMAKE_MATCH_1}")

# The names follow the "[Ordinal/Name Pointer] Table" heading, one a line,
# up to the next empty line.
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} exports no names")
endif()
string(SUBSTRING "${headers}" ${start} -1 names_section)
string(REGEX REPLACE "\n[ \t]*\n.*" "" names_section "${names_section}")
string(REGEX MATCHALL "[^\n]+" lines "${names_section}")
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[[ 0-9]+\\][ \t]+([^ \t]+)[ \t]*$")
        list(APPEND found "${CMAKE_MATCH_1}")
    endif()
endforeach()

list(SORT found)
set(wanted ${EXPECTED})
list(SORT wanted)
list(LENGTH wanted wanted_count)
if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "exported names: ${found}\nexpected: ${wanted}")
endif()
if(NOT address_count EQUAL wanted_count)
    message(FATAL_ERROR "${address_count} exported addresses for ${wanted_count} names")
endif()
message(STATUS "exports: ${found}")
