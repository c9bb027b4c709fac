# Fails if the DLL LIBRARY imports from any DLL that is not part of Windows
# itself, as OBJDUMP -p lists them. The GCC runtime DLLs (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1) must have been linked in statically.
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
set(system_dll
    "^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|user32|advapi32|shell32|ole32|ws2_32|bcrypt)\\.dll$"
    "^api-ms-win-[a-z0-9-]+\\.dll$")
set(imported "")
set(foreign "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    list(APPEND imported "${dll}")
    string(TOLOWER "${dll}" lower)
    set(is_system FALSE)
    foreach(pattern IN LISTS system_dll)
        if(lower MATCHES "${pattern}")
            set(is_system TRUE)
        endif()
    endforeach()
    if(NOT is_system)
        list(APPEND foreign "${dll}")
    endif()
endforeach()

if(NOT imported)
    message(FATAL_ERROR "no imports found in ${LIBRARY}: is it a DLL?")
endif()
if(foreign)
    message(FATAL_ERROR "${LIBRARY} imports DLLs that Windows does not provide: ${foreign}\n"
        "all imports: ${imported}")
endif()
message(STATUS "imports: ${imported}")
