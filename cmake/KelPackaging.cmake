# Release packages made by cpack from the install components:
#
# - Linux: Debian packages in Debian's usual split,
#     libkeltiming211            Runtime         libKelTiming.211.so
#     libkeltiming-dev           Development     headers, libKelTiming.so, CMake
#                                                and pkg-config files,
#                                                keltiming(7)
#     libkeltiming-fortran-dev   Fortran         keltiming.mod, the module's
#                                                static library, its CMake
#                                                targets and keltiming-fortran.pc
#     libkeltimingmpi2           MPIRuntime      libKelTimingMPI.so.2, the job
#                                                summary library
#     libkeltiming-mpi-dev       MPIDevelopment  KelTimingMPI.h, its link, its
#                                                CMake targets, keltiming-mpi.pc
#                                                and the Fortran module
#                                                keltiming_mpi
#     keltiming-ompt             OMPT            libKelTimingOMPT.so, the tool
#                                                library of LLVM's OpenMP runtime
#     python3-keltiming          Python          the Python package keltiming
#                                                with its C extension
#     keltiming-tools            Tools           kel-report and kel-report(1)
#   each when its part was built. KELTIMING_PACKAGES_COMPLETE makes a part
#   that cannot be built an error instead, as the release wants.
# - Windows: one zip, KelTiming-<version>-win64.zip, with all of them (the
#   Fortran module when a Fortran compiler built it) and the README, its
#   pages in docs/ and the licence beside them.
#
# Included after KelInstall.cmake. scripts/make-packages.sh configures a
# Release build for it (with CMAKE_INSTALL_PREFIX=/usr on Linux, so that
# GNUInstallDirs chooses Debian's multiarch library directory) and runs cpack.
if(NOT PROJECT_IS_TOP_LEVEL)
    return() # the enclosing project owns CPack's settings
endif()

set(KELTIMING_PACKAGE_MAINTAINER "KelTiming developers <keltiming@example.org>"
    CACHE STRING "Maintainer named in the Debian packages")
option(KELTIMING_PACKAGES_COMPLETE
    "Fail unless every part of the Debian packages is built (the release build)" OFF)

# The release needs every package: each part that was left out names the
# Debian package whose absence left it out.
if(KELTIMING_PACKAGES_COMPLETE AND NOT WIN32)
    set(kel_missing_parts "")
    foreach(part IN ITEMS
            "KelTimingFortran|the Fortran module|gfortran"
            "KelTimingMPI|the MPI library|libopenmpi-dev"
            "KelTimingMPIFortran|the Fortran module of the MPI library|gfortran and libopenmpi-dev"
            "KelTimingOMPT|the OpenMP tool library|libomp-dev"
            "keltiming_native|the Python extension|python3-dev"
            "kel-report|kel-report|KELTIMING_BUILD_TOOLS=ON"
            "kel-report-manual|the manual page of kel-report|help2man")
        string(REPLACE "|" ";" part "${part}")
        list(GET part 0 kel_target)
        list(GET part 1 kel_what)
        list(GET part 2 kel_needs)
        if(NOT TARGET ${kel_target})
            list(APPEND kel_missing_parts "${kel_what} (${kel_needs})")
        endif()
    endforeach()
    if(kel_missing_parts)
        list(JOIN kel_missing_parts ", " kel_missing_parts)
        message(FATAL_ERROR "KELTIMING_PACKAGES_COMPLETE: not built, for want of what follows "
            "each in brackets: ${kel_missing_parts}")
    endif()
endif()

set(CPACK_PACKAGE_NAME KelTiming)
# CPack puts a summary other than its default above every Debian package's
# own description, which would give all packages the project's one line as
# their synopsis; each package's description begins with its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VENDOR "KelTiming developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KELTIMING_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
# Directories that the install creates get the usual mode whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Only the library's own components: install rules of other parts of the
# tree (without a component of these names) stay out of the packages.
set(CPACK_COMPONENTS_ALL Runtime Development Python)
if(TARGET KelTimingFortran)
    list(APPEND CPACK_COMPONENTS_ALL Fortran)
endif()
if(TARGET kel-report)
    list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
if(TARGET KelTimingMPI AND NOT WIN32)
    list(APPEND CPACK_COMPONENTS_ALL MPIRuntime MPIDevelopment)
endif()
if(TARGET KelTimingOMPT AND NOT WIN32)
    list(APPEND CPACK_COMPONENTS_ALL OMPT)
endif()

get_target_property(kel_module_name KelTiming OUTPUT_NAME)

if(WIN32)
    # README.md links the pages in docs/.
    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION . COMPONENT Documentation EXCLUDE_FROM_ALL)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/"
        DESTINATION docs COMPONENT Documentation EXCLUDE_FROM_ALL)
    list(APPEND CPACK_COMPONENTS_ALL Documentation)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
    # One archive of every component, under one top directory named like it.
    # The components are installed into one tree, which is archived once: a
    # component archive would add the directories they share (bin/, lib/)
    # once for each of them.
    set(CPACK_INSTALL_CMAKE_PROJECTS "")
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${component};/")
    endforeach()
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELTIMING_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE keltiming)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries each package's programs and library link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# libkeltiming211 for libKelTiming.211.so: the package is named after the
# library file, so that two versions can be installed side by side.
string(TOLOWER "lib${kel_module_name}" kel_runtime_package)
string(REPLACE "." "" kel_runtime_package "${kel_runtime_package}")
set(kel_dev_package libkeltiming-dev)
set(kel_tools_package keltiming-tools)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${kel_runtime_package}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "named, nested wall-clock timers for C and C++ programs
KelTiming is a small in-process library with which a program times named,
nested stretches of its own work and appends an indented, dated text report
of the whole timing tree to a file. It has a flat C interface and costs
next to nothing while timing is switched off.
.
This package contains the shared library ${CMAKE_SHARED_LIBRARY_PREFIX}${kel_module_name}${CMAKE_SHARED_LIBRARY_SUFFIX}.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${kel_dev_package}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${kel_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "named, nested wall-clock timers for C and C++ programs (development files)
KelTiming is a small in-process library with which a program times named,
nested stretches of its own work and appends an indented, dated text report
of the whole timing tree to a file.
.
This package contains the C header KelTiming.h, the C++ scope timers of
KelTiming.hpp, the link for -lKelTiming, a CMake package
(find_package(KelTiming)), a pkg-config file (keltiming) and the manual
page keltiming(7) of the environment variables and the reports.")

# The Fortran module: gfortran writes keltiming.mod in its own module format,
# which only a gfortran of that format reads; Debian's gfortran packages
# provide gfortran-mod-<format> for such dependencies (KelInstall.cmake asks
# dpkg which, and puts the module in Debian's directory of that format).
if(TARGET KelTimingFortran)
    set(kel_fortran_id_text "${kel_fortran_id}")
    if(kel_fortran_id STREQUAL "GNU")
        set(kel_fortran_id_text "GNU Fortran (gfortran)")
    endif()
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_NAME libkeltiming-fortran-dev)
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_DEPENDS "${kel_dev_package} (= ${PROJECT_VERSION})")
    set(kel_fortran_format_note "")
    set(kel_fortran_format_depends "")
    if(kel_fortran_module_format)
        # The compiler that wrote it first: a virtual package alone is not
        # enough for Debian's rules.
        set(kel_fortran_format_depends "gfortran-${kel_fortran_major} | ${kel_fortran_module_format}")
        string(APPEND CPACK_DEBIAN_FORTRAN_PACKAGE_DEPENDS ", ${kel_fortran_format_depends}")
        set(kel_fortran_format_note " (${kel_fortran_module_format},\nas Debian's gfortran packages name it)")
    endif()
    set(CPACK_DEBIAN_FORTRAN_DESCRIPTION "Fortran module of the KelTiming timers
The Fortran module keltiming (use keltiming) for programs that time their
work with the KelTiming library: keltiming.mod, the module's static library,
the component Fortran of the CMake package
(find_package(KelTiming COMPONENTS Fortran) gives KelTiming::Fortran) and a
pkg-config file (keltiming-fortran) for builds without CMake.
.
The module file keltiming.mod was written by ${kel_fortran_id_text}
${kel_fortran_version}. gfortran reads only modules of its own module
format${kel_fortran_format_note}: programs that use
the module are built with a gfortran of that format.")
endif()

# The MPI library: libkeltimingmpi2 for libKelTimingMPI.so.2, named after its
# SONAME as Debian names library packages, and its development package.
# Both need the MPI it was built with, Open MPI on Debian: the library's
# Depends come from the MPI library it links, the development package names
# the package of the mpi.h that KelTimingMPI.h includes.
if(TARGET KelTimingMPI AND NOT WIN32)
    get_target_property(kel_mpi_output_name KelTimingMPI OUTPUT_NAME)
    if(NOT kel_mpi_output_name)
        set(kel_mpi_output_name KelTimingMPI)
    endif()
    get_target_property(kel_mpi_soversion KelTimingMPI SOVERSION)
    set(kel_mpi_soname "${CMAKE_SHARED_LIBRARY_PREFIX}${kel_mpi_output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}.${kel_mpi_soversion}")
    string(TOLOWER "lib${kel_mpi_output_name}${kel_mpi_soversion}" kel_mpi_runtime_package)
    set(kel_mpi_dev_package libkeltiming-mpi-dev)

    set(kel_mpi_header_package "")
    find_file(kel_mpi_header mpi.h PATHS ${MPI_C_HEADER_DIR} NO_DEFAULT_PATH NO_CACHE)
    if(kel_mpi_header)
        execute_process(COMMAND dpkg-query -S "${kel_mpi_header}"
            OUTPUT_VARIABLE kel_mpi_header_owner ERROR_QUIET)
        string(REGEX MATCH "^[^:,]+" kel_mpi_header_package "${kel_mpi_header_owner}")
    endif()

    set(CPACK_DEBIAN_MPIRUNTIME_PACKAGE_NAME "${kel_mpi_runtime_package}")
    set(CPACK_DEBIAN_MPIRUNTIME_PACKAGE_SECTION libs)
    # The main library has no shlibs file that dpkg-shlibdeps could read;
    # this package needs exactly its build.
    set(CPACK_DEBIAN_MPIRUNTIME_PACKAGE_DEPENDS "${kel_runtime_package} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_MPIRUNTIME_DESCRIPTION "MPI job summaries of the KelTiming timers
KelTiming is a small in-process library with which a program times named,
nested stretches of its own work. Its MPI library reduces the statistics of
every rank of an MPI job while the job runs and appends one job summary,
with each path's spread over the ranks, to a file.
.
This package contains the shared library ${kel_mpi_soname}.")

    set(CPACK_DEBIAN_MPIDEVELOPMENT_PACKAGE_NAME "${kel_mpi_dev_package}")
    set(CPACK_DEBIAN_MPIDEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_MPIDEVELOPMENT_PACKAGE_DEPENDS
        "${kel_mpi_runtime_package} (= ${PROJECT_VERSION}), ${kel_dev_package} (= ${PROJECT_VERSION})")
    if(kel_mpi_header_package)
        string(APPEND CPACK_DEBIAN_MPIDEVELOPMENT_PACKAGE_DEPENDS ", ${kel_mpi_header_package}")
    endif()
    set(kel_mpi_fortran_note "")
    if(TARGET KelTimingMPIFortran)
        if(kel_fortran_format_depends)
            string(APPEND CPACK_DEBIAN_MPIDEVELOPMENT_PACKAGE_DEPENDS ", ${kel_fortran_format_depends}")
        endif()
        set(kel_mpi_fortran_note "
.
The Fortran module keltiming_mpi (use keltiming_mpi, with mpi_f08) was
written by ${kel_fortran_id_text} ${kel_fortran_version}, like the module
keltiming: programs that use it are built with a gfortran of that module
format.")
    endif()
    set(CPACK_DEBIAN_MPIDEVELOPMENT_DESCRIPTION "MPI job summaries of the KelTiming timers (development files)
KelTiming's MPI library reduces the statistics of every rank of an MPI job
while the job runs and appends one job summary to a file.
.
This package contains the C header KelTimingMPI.h, the link for
-lKelTimingMPI, the component MPI of the CMake package
(find_package(KelTiming COMPONENTS MPI) gives KelTiming::MPI) and a
pkg-config file (keltiming-mpi).${kel_mpi_fortran_note}")
endif()

# The OpenMP tool library: a plugin that LLVM's OpenMP runtime loads from
# OMP_TOOL_LIBRARIES, in a directory of its own; a package of its own too,
# so that programs without OpenMP need neither it nor the runtime it serves,
# which it recommends (the runtime of the LLVM whose omp-tools.h built it).
if(TARGET KelTimingOMPT AND NOT WIN32)
    set(kel_ompt_library "${KELTIMING_INSTALL_OMPTDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}KelTimingOMPT${CMAKE_SHARED_LIBRARY_SUFFIX}")
    if(NOT IS_ABSOLUTE "${kel_ompt_library}")
        set(kel_ompt_library "${CMAKE_INSTALL_PREFIX}/${kel_ompt_library}")
    endif()
    set(CPACK_DEBIAN_OMPT_PACKAGE_NAME keltiming-ompt)
    set(CPACK_DEBIAN_OMPT_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_OMPT_PACKAGE_DEPENDS "${kel_runtime_package} (= ${PROJECT_VERSION})")
    string(REGEX MATCH "/llvm-([0-9]+)/" kel_llvm_dir "${KELTIMING_OMPT_INCLUDE_DIR}")
    if(CMAKE_MATCH_1)
        set(CPACK_DEBIAN_OMPT_PACKAGE_RECOMMENDS "libomp5-${CMAKE_MATCH_1}")
    endif()
    set(CPACK_DEBIAN_OMPT_DESCRIPTION "OpenMP tool library that nests parallel regions in the KelTiming timers
KelTiming is a small in-process library with which a program times named,
nested stretches of its own work. With this tool library, which LLVM's
OpenMP runtime loads when OMP_TOOL_LIBRARIES names it, every thread of a
parallel region times its work under the timer that the thread which met
the region had open, with no change to the program.
.
This package contains
${kel_ompt_library}.")
endif()

# The Python package, with its C extension where it was built (for the one
# Python version whose headers built it, which Debian's python3 is), pure
# Python otherwise. Either way it loads the runtime library by its path, and
# keltiming.mpi the MPI library.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-keltiming)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
if(TARGET keltiming_native)
    math(EXPR kel_python_next_minor "${Python3_VERSION_MINOR} + 1")
    set(kel_python_depends
        "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${kel_python_next_minor})")
    set(kel_python_binding "Its starts and stops
reach the library through its C extension keltiming._native, which calls
the library directly (keltiming.BINDING is native).")
else()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
    set(kel_python_depends "python3:any")
    set(kel_python_binding "Its starts and stops
reach the library through ctypes (keltiming.BINDING is ctypes).")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${kel_python_depends}, ${kel_runtime_package} (= ${PROJECT_VERSION})")
if(TARGET KelTimingMPI)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "${kel_mpi_runtime_package} (= ${PROJECT_VERSION}), python3-mpi4py")
endif()
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the KelTiming timers
The Python package keltiming (import keltiming) times named, nested stretches
of a Python program with the KelTiming library, with timers as context
managers and decorators, and reads the reports back. ${kel_python_binding}")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${kel_tools_package}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "reader of KelTiming timing reports
kel-report reads the text reports that programs using the KelTiming library
append to files, lists them, draws one as an SVG flame chart, converts them
to JSON and compares two reports timer by timer. The manual page
kel-report(1) describes it.")

# The library's SONAME, libKelTiming.211.so, has no version after .so, which
# the shlibs format cannot express; a symbols file can, and lets packages
# built against the library depend on this one. Its loader cache is updated
# through libc's trigger.
set(kel_control_dir "${PROJECT_BINARY_DIR}/debian-control")
list(TRANSFORM KELTIMING_EXPORTS APPEND "@Base ${PROJECT_VERSION}" OUTPUT_VARIABLE kel_symbols)
list(TRANSFORM kel_symbols PREPEND " ")
list(JOIN kel_symbols "\n" kel_symbols)
file(CONFIGURE OUTPUT "${kel_control_dir}/symbols" CONTENT
    "${CMAKE_SHARED_LIBRARY_PREFIX}${kel_module_name}${CMAKE_SHARED_LIBRARY_SUFFIX} ${kel_runtime_package} #MINVER#\n${kel_symbols}\n")
file(CONFIGURE OUTPUT "${kel_control_dir}/triggers" CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${kel_control_dir}/symbols" "${kel_control_dir}/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The MPI library's symbols file likewise, from the functions it exports;
# its loader cache through the same trigger.
if(TARGET KelTimingMPI AND NOT WIN32)
    list(TRANSFORM KELTIMING_MPI_EXPORTS APPEND "@Base ${PROJECT_VERSION}" OUTPUT_VARIABLE kel_mpi_symbols)
    list(TRANSFORM kel_mpi_symbols PREPEND " ")
    list(JOIN kel_mpi_symbols "\n" kel_mpi_symbols)
    file(CONFIGURE OUTPUT "${kel_control_dir}/mpi/symbols" CONTENT
        "${kel_mpi_soname} ${kel_mpi_runtime_package} #MINVER#\n${kel_mpi_symbols}\n")
    # Its SONAME has the usual form, so it has a shlibs file too, as
    # Debian's rules ask of every such library.
    file(CONFIGURE OUTPUT "${kel_control_dir}/mpi/shlibs" CONTENT
        "${CMAKE_SHARED_LIBRARY_PREFIX}${kel_mpi_output_name} ${kel_mpi_soversion} ${kel_mpi_runtime_package} (>= ${PROJECT_VERSION})\n")
    file(CONFIGURE OUTPUT "${kel_control_dir}/mpi/triggers" CONTENT "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_MPIRUNTIME_PACKAGE_CONTROL_EXTRA
        "${kel_control_dir}/mpi/shlibs" "${kel_control_dir}/mpi/symbols" "${kel_control_dir}/mpi/triggers")
    set(CPACK_DEBIAN_MPIRUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# dpkg-shlibdeps looks for the libraries that the packaged binaries link
# among the system's; the main library is found in its build directory,
# and the packages that link it name its package themselves.
get_target_property(kel_runtime_build_dir KelTiming BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${kel_runtime_build_dir}")

# Every Debian package carries its copyright file (the licence in Debian's
# machine-readable form) and its changelog in /usr/share/doc/<package>. They
# are installed only into packages, not by a plain cmake --install.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" kel_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" kel_copyright_line "${kel_license}")
set(kel_copyright "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" kel_license "${kel_license}") # title, notice
string(STRIP "${kel_license}" kel_license)
string(REGEX REPLACE "\n\n" "\n.\n" kel_license "${kel_license}")
string(REGEX REPLACE "\n" "\n " kel_license "${kel_license}")
file(CONFIGURE OUTPUT "${kel_control_dir}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${kel_copyright}
License: Expat
 ${kel_license}
")

# The changelog's date is the build's (SOURCE_DATE_EPOCH when it is set).
string(TIMESTAMP kel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT "${kel_control_dir}/changelog" CONTENT
"${CPACK_DEBIAN_PACKAGE_SOURCE} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${KELTIMING_PACKAGE_MAINTAINER}  ${kel_changelog_date}
")
find_program(KEL_GZIP gzip REQUIRED)
execute_process(
    COMMAND "${KEL_GZIP}" -9 -n -f -k "${kel_control_dir}/changelog"
    COMMAND_ERROR_IS_FATAL ANY)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" kel_component)
    install(FILES "${kel_control_dir}/copyright" "${kel_control_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${kel_component}_PACKAGE_NAME}"
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
