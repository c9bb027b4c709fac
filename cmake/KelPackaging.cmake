# Release packages made by cpack from the install components:
#
# - Linux: Debian packages in Debian's usual split,
#     libkeltiming211            Runtime      libKelTiming.211.so
#     libkeltiming-dev           Development  headers, libKelTiming.so, CMake
#                                             and pkg-config files
#     libkeltiming-fortran-dev   Fortran      keltiming.mod, the module's
#                                             static library and its CMake
#                                             targets (when built)
#     python3-keltiming          Python       the Python package keltiming
#     keltiming-tools            Tools        kel-report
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
(find_package(KelTiming)) and a pkg-config file (keltiming).")

# The Fortran module: gfortran writes keltiming.mod in its own module format,
# which only a gfortran of that format reads; Debian's gfortran packages
# provide gfortran-mod-<format> for such dependencies.
if(TARGET KelTimingFortran)
    get_target_property(kel_fortran_id KelTimingFortran KEL_COMPILER_ID)
    get_target_property(kel_fortran_version KelTimingFortran KEL_COMPILER_VERSION)
    set(kel_fortran_module_format "")
    if(kel_fortran_id STREQUAL "GNU")
        set(kel_fortran_id "GNU Fortran (gfortran)")
        string(REGEX MATCH "^[0-9]+" kel_fortran_major "${kel_fortran_version}")
        execute_process(COMMAND dpkg-query -W -f=\${Provides} "gfortran-${kel_fortran_major}"
            OUTPUT_VARIABLE kel_fortran_provides ERROR_QUIET)
        string(REGEX MATCH "gfortran-mod-[0-9]+" kel_fortran_module_format "${kel_fortran_provides}")
    endif()
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_NAME libkeltiming-fortran-dev)
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_FORTRAN_PACKAGE_DEPENDS "${kel_dev_package} (= ${PROJECT_VERSION})")
    set(kel_fortran_format_note "")
    if(kel_fortran_module_format)
        # The compiler that wrote it first: a virtual package alone is not
        # enough for Debian's rules.
        string(APPEND CPACK_DEBIAN_FORTRAN_PACKAGE_DEPENDS
            ", gfortran-${kel_fortran_major} | ${kel_fortran_module_format}")
        set(kel_fortran_format_note " (${kel_fortran_module_format},\nas Debian's gfortran packages name it)")
    endif()
    set(CPACK_DEBIAN_FORTRAN_DESCRIPTION "Fortran module of the KelTiming timers
The Fortran module keltiming (use keltiming) for programs that time their
work with the KelTiming library: keltiming.mod, the module's static library
and the component Fortran of the CMake package
(find_package(KelTiming COMPONENTS Fortran) gives KelTiming::Fortran).
.
The module file keltiming.mod was written by ${kel_fortran_id}
${kel_fortran_version}. gfortran reads only modules of its own module
format${kel_fortran_format_note}: programs that use
the module are built with a gfortran of that format.")
endif()

# The Python package, pure Python: it loads the runtime library by its path.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-keltiming)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${kel_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the KelTiming timers
The Python package keltiming (import keltiming) times named, nested stretches
of a Python program with the KelTiming library, with timers as context
managers and decorators, and reads the reports back.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${kel_tools_package}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "reader of KelTiming timing reports
kel-report reads the text reports that programs using the KelTiming library
append to files, lists them, draws one as an SVG flame chart, converts them
to JSON and compares two reports timer by timer.")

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
