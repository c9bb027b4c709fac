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
    "${PROJECT_SOURCE_DIR}/Framework/Utilities/KelTiming.hpp"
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
    set(kel_link_dir "${PROJECT_BINARY_DIR}/development-link")
    set(kel_link "${kel_link_dir}/${CMAKE_SHARED_LIBRARY_PREFIX}${KEL_PC_LIBRARY}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    file(MAKE_DIRECTORY "${kel_link_dir}")
    # Made at configure time and left dangling in the build tree; install
    # copies it as a link.
    file(CREATE_LINK
        "${CMAKE_SHARED_LIBRARY_PREFIX}${kel_output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}"
        "${kel_link}" SYMBOLIC)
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
