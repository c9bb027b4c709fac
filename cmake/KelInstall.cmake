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
        COMMENT "Linking libKelTiming.so to the library beside it"
        VERBATIM)
    add_custom_target(KelTimingDevelopmentLink ALL DEPENDS "${kel_link}")
    install(FILES "${kel_link}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
endif()

# The manual page keltiming(7): switching timing on, the environment
# variables and the reports, with this tree's paths. Compressed as manual
# pages are installed; dated by the build (SOURCE_DATE_EPOCH when it is set).
if(NOT WIN32)
    find_program(KEL_GZIP gzip REQUIRED)
    string(TIMESTAMP KEL_MAN_DATE "%Y-%m-%d" UTC)
    if(KELTIMING_INSTALL_OMPTDIR)
        set(KEL_MAN_OMPT_LIBRARY "${KELTIMING_INSTALL_OMPTDIR}")
    else()
        set(KEL_MAN_OMPT_LIBRARY "${CMAKE_INSTALL_LIBDIR}")
    endif()
    if(NOT IS_ABSOLUTE "${KEL_MAN_OMPT_LIBRARY}")
        set(KEL_MAN_OMPT_LIBRARY "${CMAKE_INSTALL_PREFIX}/${KEL_MAN_OMPT_LIBRARY}")
    endif()
    string(APPEND KEL_MAN_OMPT_LIBRARY "/${CMAKE_SHARED_LIBRARY_PREFIX}KelTimingOMPT${CMAKE_SHARED_LIBRARY_SUFFIX}")
    configure_file("${PROJECT_SOURCE_DIR}/man/keltiming.7.in" "${PROJECT_BINARY_DIR}/man/keltiming.7" @ONLY)
    execute_process(
        COMMAND "${KEL_GZIP}" -9 -n -f -k "${PROJECT_BINARY_DIR}/man/keltiming.7"
        COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${PROJECT_BINARY_DIR}/man/keltiming.7.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man7"
        COMPONENT Development)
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

# The Fortran modules' directory: beside the headers, except in the prefix
# /usr on Debian, where they go to Debian's directory for the modules of
# their format, lib/<multiarch>/fortran/gfortran-mod-<format> (the name of
# the format that Debian's gfortran packages provide, and the Debian packages
# depend on). /usr/include would not serve: gfortran does not search it for
# modules, and pkg-config leaves a system directory out of the -I flags it
# gives.
set(kel_fortran_module_format "")
if(TARGET KelTimingFortran)
    get_target_property(kel_fortran_id KelTimingFortran KEL_COMPILER_ID)
    get_target_property(kel_fortran_version KelTimingFortran KEL_COMPILER_VERSION)
    if(kel_fortran_id STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING)
        string(REGEX MATCH "^[0-9]+" kel_fortran_major "${kel_fortran_version}")
        execute_process(COMMAND dpkg-query -W -f=\${Provides} "gfortran-${kel_fortran_major}"
            OUTPUT_VARIABLE kel_fortran_provides ERROR_QUIET)
        string(REGEX MATCH "gfortran-mod-[0-9]+" kel_fortran_module_format "${kel_fortran_provides}")
    endif()
endif()
set(kel_fortran_module_destination "${CMAKE_INSTALL_INCLUDEDIR}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND kel_fortran_module_format AND EXISTS /etc/debian_version)
    set(kel_fortran_module_destination "${CMAKE_INSTALL_LIBDIR}/fortran/${kel_fortran_module_format}")
endif()
set(KELTIMING_INSTALL_FORTRAN_MODULEDIR "${kel_fortran_module_destination}" CACHE STRING
    "Where keltiming.mod and keltiming_mpi.mod are installed, relative to the prefix")
if(IS_ABSOLUTE "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}")
    set(KEL_PC_FMODDIR "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}")
else()
    set(KEL_PC_FMODDIR "\${prefix}/${KELTIMING_INSTALL_FORTRAN_MODULEDIR}")
endif()

# The Fortran module, when it was built: its static library joins the CMake
# package as KelTiming::Fortran, which carries the module's directory, in an
# export file of its own that the package reads when it is there (the Debian
# package libkeltiming-fortran-dev carries it); keltiming-fortran.pc gives
# the flags for builds without CMake.
if(TARGET KelTimingFortran)
    install(TARGETS KelTimingFortran EXPORT KelTimingFortranTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Fortran
        INCLUDES DESTINATION "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}")
    get_target_property(kel_fortran_module_dir KelTimingFortran Fortran_MODULE_DIRECTORY)
    install(FILES "${kel_fortran_module_dir}/keltiming.mod"
        DESTINATION "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}" COMPONENT Fortran)
    install(EXPORT KelTimingFortranTargets
        NAMESPACE KelTiming::
        DESTINATION "${kel_package_dir}" COMPONENT Fortran)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/keltiming-fortran.pc.in"
        "${PROJECT_BINARY_DIR}/keltiming-fortran.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/keltiming-fortran.pc" DESTINATION "${kel_pc_dir}"
        COMPONENT Fortran)
endif()

# The MPI library, when it was built: libKelTimingMPI.so.<major> for
# programs (component MPIRuntime); KelTimingMPI.h beside KelTiming.h, the
# link for -lKelTimingMPI, KelTiming::MPI in an export file of its own,
# which the package reads when it is there and MPI is found, and
# keltiming-mpi.pc for builds without CMake (component MPIDevelopment).
if(TARGET KelTimingMPI)
    install(TARGETS KelTimingMPI EXPORT KelTimingMPITargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT MPIRuntime
            NAMELINK_COMPONENT MPIDevelopment
        PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT MPIDevelopment)
    install(EXPORT KelTimingMPITargets
        NAMESPACE KelTiming::
        DESTINATION "${kel_package_dir}" COMPONENT MPIDevelopment)

    # KelTimingMPI.h includes mpi.h: the flags of the MPI it was built with
    # come from that MPI's own pkg-config file where it has one (Open MPI's
    # ompi-c, MPICH's mpich), else they are written out here.
    find_package(PkgConfig QUIET)
    set(KEL_PC_MPI_REQUIRES "")
    set(KEL_PC_MPI_CFLAGS "")
    set(KEL_PC_MPI_LIBS "")
    if(PKG_CONFIG_FOUND)
        pkg_search_module(KEL_MPI_PC QUIET ompi-c mpich)
    endif()
    if(KEL_MPI_PC_FOUND)
        set(KEL_PC_MPI_REQUIRES ", ${KEL_MPI_PC_MODULE_NAME}")
    else()
        foreach(dir IN LISTS MPI_C_HEADER_DIR MPI_C_ADDITIONAL_INCLUDE_DIRS)
            string(APPEND KEL_PC_MPI_CFLAGS " -I${dir}")
        endforeach()
        foreach(name IN LISTS MPI_C_LIB_NAMES)
            string(APPEND KEL_PC_MPI_LIBS " ${MPI_${name}_LIBRARY}")
        endforeach()
    endif()
    get_target_property(kel_mpi_output_name KelTimingMPI OUTPUT_NAME)
    if(NOT kel_mpi_output_name)
        set(kel_mpi_output_name KelTimingMPI)
    endif()
    configure_file("${CMAKE_CURRENT_LIST_DIR}/keltiming-mpi.pc.in"
        "${PROJECT_BINARY_DIR}/keltiming-mpi.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/keltiming-mpi.pc" DESTINATION "${kel_pc_dir}"
        COMPONENT MPIDevelopment)
endif()
# Its Fortran module keltiming_mpi, in the same export file, beside the
# module keltiming.
if(TARGET KelTimingMPIFortran)
    install(TARGETS KelTimingMPIFortran EXPORT KelTimingMPITargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT MPIDevelopment
        INCLUDES DESTINATION "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}")
    get_target_property(kel_mpi_module_dir KelTimingMPIFortran Fortran_MODULE_DIRECTORY)
    install(FILES "${kel_mpi_module_dir}/keltiming_mpi.mod"
        DESTINATION "${KELTIMING_INSTALL_FORTRAN_MODULEDIR}" COMPONENT MPIDevelopment)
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
# The C extension, where it was built, beside the modules: the package then
# calls the library through it, and through ctypes without it.
if(TARGET keltiming_native)
    install(TARGETS keltiming_native LIBRARY DESTINATION "${KELTIMING_INSTALL_PYTHONDIR}/keltiming"
        COMPONENT Python)
endif()
