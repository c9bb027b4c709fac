# Install rules: the shared library, its public headers (KelTiming.h and the
# C++ KelTiming.hpp), a CMake package (find_package(KelTiming) gives
# KelTiming::KelTiming) and a pkg-config file. Only what hosts use is
# installed: no static core, no tests.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kel_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/KelTiming")

# The library's include directories name the installed header directory only
# when GNUInstallDirs was loaded before the library was defined (or is cached
# from an earlier configure); otherwise it is added here, for the export.
get_target_property(kel_include_dirs KelTiming INTERFACE_INCLUDE_DIRECTORIES)
if(kel_include_dirs MATCHES "INSTALL_INTERFACE:[^>]")
    set(kel_includes_destination "")
else()
    set(kel_includes_destination INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(TARGETS KelTiming EXPORT KelTimingTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    ${kel_includes_destination})
install(FILES
    "${PROJECT_SOURCE_DIR}/Framework/Utilities/KelTiming.h"
    "${PROJECT_SOURCE_DIR}/bindings/cpp/KelTiming.hpp"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)

# The development link libKelTiming.so -> libKelTiming.211.so, so that
# -lKelTiming finds the library. The library's SONAME is its own file name,
# so programs linked through the link still load libKelTiming.211.so and run
# where only the library is installed. Windows programs link an import
# library, which -lKelTiming.211 finds.
get_target_property(kel_output_name KelTiming OUTPUT_NAME)
if(WIN32)
    set(KEL_PC_LIBRARY "${kel_output_name}")
else()
    set(KEL_PC_LIBRARY KelTiming)
    # Beside the library in the build tree too, made once the library is
    # built, so that -L with the library's build directory and -lKelTiming
    # link there as they do in the installed tree. The link names the file
    # beside it; install copies it as a link.
    # The library's directory, as CMake lays it out: a custom command's
    # output may not depend on a target.
    get_target_property(kel_library_dir KelTiming LIBRARY_OUTPUT_DIRECTORY)
    if(NOT kel_library_dir)
        get_target_property(kel_library_dir KelTiming BINARY_DIR)
    endif()
    get_property(kel_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(kel_multi_config)
        string(APPEND kel_library_dir "/$<CONFIG>")
    endif()
    set(kel_link "${kel_library_dir}/${CMAKE_SHARED_LIBRARY_PREFIX}${KEL_PC_LIBRARY}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    add_custom_command(OUTPUT "${kel_link}"
        COMMAND "${CMAKE_COMMAND}" -E create_symlink "$<TARGET_FILE_NAME:KelTiming>" "${kel_link}"
        DEPENDS KelTiming
        COMMENT "Linking libKelTiming.so to $<TARGET_FILE_NAME:KelTiming>"
        VERBATIM)
    add_custom_target(KelTimingDevelopmentLink ALL DEPENDS "${kel_link}")
    install(FILES "${kel_link}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
endif()

# Windows: the import library for MSVC linkers, made beside the mingw one.
if(DEFINED KELTIMING_MSVC_IMPORT_LIB)
    set(kel_msvc_import_library "${KELTIMING_MSVC_IMPORT_LIB}")
else()
    get_target_property(kel_msvc_import_library KelTiming KEL_MSVC_IMPORT_LIBRARY)
endif()
if(kel_msvc_import_library)
    install(FILES "${kel_msvc_import_library}" DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        COMPONENT Development)
endif()

install(EXPORT KelTimingTargets
    NAMESPACE KelTiming::
    DESTINATION "${kel_package_dir}" COMPONENT Development)
configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/KelTimingConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/KelTimingConfig.cmake"
    INSTALL_DESTINATION "${kel_package_dir}")
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/KelTimingConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/KelTimingConfig.cmake"
    "${PROJECT_BINARY_DIR}/KelTimingConfigVersion.cmake"
    DESTINATION "${kel_package_dir}" COMPONENT Development)

# The .pc file finds the prefix from its own place, so the tree stays usable
# wherever it is installed (cmake --install --prefix) or moved.
set(kel_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${kel_pc_dir}")
    set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH kel_pc_up "/prefix/${kel_pc_dir}" "/prefix")
    string(REGEX REPLACE "/$" "" kel_pc_up "${kel_pc_up}")
    set(KEL_PC_PREFIX "\${pcfiledir}/${kel_pc_up}")
endif()
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(KEL_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(KEL_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/keltiming.pc.in"
    "${PROJECT_BINARY_DIR}/keltiming.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/keltiming.pc" DESTINATION "${kel_pc_dir}"
    COMPONENT Development)

# The Fortran module, when it was built: its static library joins the CMake
# package as KelTiming::Fortran, in an export file of its own that the
# package reads when it is there (the Debian package libkeltiming-fortran-dev
# carries it), and keltiming.mod goes beside the header.
if(TARGET KelTimingFortran)
    install(TARGETS KelTimingFortran EXPORT KelTimingFortranTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Fortran)
    get_target_property(kel_fortran_module_dir KelTimingFortran Fortran_MODULE_DIRECTORY)
    install(FILES "${kel_fortran_module_dir}/keltiming.mod"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Fortran)
    install(EXPORT KelTimingFortranTargets
        NAMESPACE KelTiming::
        DESTINATION "${kel_package_dir}" COMPONENT Fortran)
endif()

# The MPI library, when it was built: KelTiming::MPI in an export file of
# its own, which the package reads when it is there and MPI is found (the
# Debian packages leave it out), and KelTimingMPI.h beside KelTiming.h.
if(TARGET KelTimingMPI)
    install(TARGETS KelTimingMPI EXPORT KelTimingMPITargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT MPI
        PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT MPI)
    install(EXPORT KelTimingMPITargets
        NAMESPACE KelTiming::
        DESTINATION "${kel_package_dir}" COMPONENT MPI)
endif()
# Its Fortran module keltiming_mpi, in the same export file.
if(TARGET KelTimingMPIFortran)
    install(TARGETS KelTimingMPIFortran EXPORT KelTimingMPITargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT MPI)
    get_target_property(kel_mpi_module_dir KelTimingMPIFortran Fortran_MODULE_DIRECTORY)
    install(FILES "${kel_mpi_module_dir}/keltiming_mpi.mod"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT MPI)
endif()

# The Python package keltiming, in the prefix's site-packages directory as
# this machine's Python lays it out (lib/python3.X/site-packages), or in
# lib/python3/site-packages without a Python or when cross-building. Into
# /usr on Debian it goes where Debian's Python looks for the system's
# packages (lib/python3/dist-packages), as the Debian package needs.
set(kel_python_dir "lib/python3/site-packages")
if(NOT CMAKE_CROSSCOMPILING)
    find_package(Python3 COMPONENTS Interpreter QUIET)
endif()
if(Python3_Interpreter_FOUND)
    execute_process(
        COMMAND "${Python3_EXECUTABLE}" -c [[
import os, sysconfig
scheme = "nt" if os.name == "nt" else "posix_prefix"
base = os.path.abspath(os.sep + "prefix")
path = sysconfig.get_path("purelib", scheme, {"base": base, "platbase": base})
print(os.path.relpath(path, base).replace(os.sep, "/"))
]]
        RESULT_VARIABLE kel_python_status
        OUTPUT_VARIABLE kel_python_layout
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(kel_python_status EQUAL 0 AND kel_python_layout)
        set(kel_python_dir "${kel_python_layout}")
    endif()
endif()
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT CMAKE_CROSSCOMPILING AND EXISTS /etc/debian_version)
    set(kel_python_dir "lib/python3/dist-packages")
endif()
set(KELTIMING_INSTALL_PYTHONDIR "${kel_python_dir}" CACHE STRING
    "Where the Python package keltiming is installed, relative to the prefix")

# The package finds the installed library through _installed.py: relative to
# itself when both directories are under the prefix, so the tree can move.
if(WIN32)
    set(kel_python_library_dir "${CMAKE_INSTALL_BINDIR}")
else()
    set(kel_python_library_dir "${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${KELTIMING_INSTALL_PYTHONDIR}" OR IS_ABSOLUTE "${kel_python_library_dir}")
    if(WIN32)
        set(kel_python_library_location "${CMAKE_INSTALL_FULL_BINDIR}")
    else()
        set(kel_python_library_location "${CMAKE_INSTALL_FULL_LIBDIR}")
    endif()
else()
    file(RELATIVE_PATH kel_python_library_location
        "/prefix/${KELTIMING_INSTALL_PYTHONDIR}/keltiming" "/prefix/${kel_python_library_dir}")
    string(REGEX REPLACE "/$" "" kel_python_library_location "${kel_python_library_location}")
endif()
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/python/keltiming/_installed.py" CONTENT
"# Written by KelTiming's install rules: the directory of the installed
# library, relative to this package's directory unless absolute.
LIBRARY_DIRECTORY = \"@kel_python_library_location@\"
" @ONLY)
install(FILES
    "${PROJECT_SOURCE_DIR}/python/keltiming/__init__.py"
    "${PROJECT_SOURCE_DIR}/python/keltiming/_fallback.py"
    "${PROJECT_SOURCE_DIR}/python/keltiming/_library.py"
    "${PROJECT_SOURCE_DIR}/python/keltiming/_reports.py"
    "${PROJECT_SOURCE_DIR}/python/keltiming/_text.py"
    "${PROJECT_SOURCE_DIR}/python/keltiming/mpi.py"
    "${PROJECT_BINARY_DIR}/python/keltiming/_installed.py"
    DESTINATION "${KELTIMING_INSTALL_PYTHONDIR}/keltiming" COMPONENT Python)
# The C extension, where it was built: a component of its own, so that the
# Debian package python3-keltiming stays one for every architecture (it
# reaches the library through ctypes).
if(TARGET keltiming_native)
    install(TARGETS keltiming_native LIBRARY DESTINATION "${KELTIMING_INSTALL_PYTHONDIR}/keltiming"
        COMPONENT PythonExtension)
endif()
