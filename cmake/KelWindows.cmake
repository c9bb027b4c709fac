# Windows specifics of KelTiming.211.dll, included from
# Framework/Utilities/CMakeLists.txt after the library targets exist.
#
# - The GCC runtime (libgcc, libstdc++, winpthread) is linked into the DLL, so
#   it imports only DLLs that are part of Windows and needs nothing beside it.
# - Two import libraries: libKelTiming.211.dll.a for mingw-w64 linkers (made
#   by the linker) and KelTiming.211.lib for MSVC linkers (made by dlltool
#   from a module-definition file listing the exported functions).

target_link_options(KelTiming PRIVATE -static)

get_target_property(kel_module_name KelTiming OUTPUT_NAME)
list(JOIN KELTIMING_EXPORTS "\n    " kel_def_exports)
set(kel_def_file "${CMAKE_CURRENT_BINARY_DIR}/${kel_module_name}.def")
file(CONFIGURE OUTPUT "${kel_def_file}"
    CONTENT "LIBRARY \"${kel_module_name}.dll\"\nEXPORTS\n    ${kel_def_exports}\n")

find_program(KEL_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

# Beside libKelTiming.211.dll.a. A plain path, so that programs can link it
# and the build knows which step makes it.
get_target_property(kel_import_dir KelTiming ARCHIVE_OUTPUT_DIRECTORY)
if(NOT kel_import_dir)
    set(kel_import_dir "${CMAKE_CURRENT_BINARY_DIR}")
endif()
set(kel_msvc_import_library "${kel_import_dir}/${kel_module_name}.lib")
add_custom_command(TARGET KelTiming POST_BUILD
    COMMAND "${KEL_MINGW_DLLTOOL}" -d "${kel_def_file}" -D "${kel_module_name}.dll"
        -l "${kel_module_name}.lib" -m i386:x86-64
    WORKING_DIRECTORY "${kel_import_dir}"
    BYPRODUCTS "${kel_msvc_import_library}"
    COMMENT "Import library for MSVC linkers: ${kel_module_name}.lib"
    VERBATIM)
# For install rules and tests.
set_property(TARGET KelTiming PROPERTY KEL_MSVC_IMPORT_LIBRARY "${kel_msvc_import_library}")
