# Installs BUILD_DIR into a fresh PREFIX and checks that the tree holds what
# users need (library, development link, headers, package files) and nothing
# of the build's own (the static core, GoogleTest, test programs).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

set(missing "")
foreach(expected IN ITEMS
        "${LIBDIR}/${LIBRARY_FILE_NAME}"
        "${LIBDIR}/libKelTiming.so"
        "${INCLUDEDIR}/KelTiming.h"
        "${INCLUDEDIR}/KelTiming.hpp"
        "${LIBDIR}/cmake/KelTiming/KelTimingConfig.cmake"
        "${LIBDIR}/cmake/KelTiming/KelTimingConfigVersion.cmake"
        "${LIBDIR}/cmake/KelTiming/KelTimingTargets.cmake"
        "${LIBDIR}/pkgconfig/keltiming.pc")
    if(NOT EXISTS "${PREFIX}/${expected}")
        list(APPEND missing "${expected}")
    endif()
endforeach()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
set(unwanted "")
foreach(file IN LISTS installed)
    if(file MATCHES "KelTimingCore|gtest|gmock|Tests?$|Tests?[.]")
        list(APPEND unwanted "${file}")
    endif()
endforeach()

if(missing OR unwanted)
    list(JOIN installed "\n  " listing)
    message(FATAL_ERROR "Missing: ${missing}\nNot for users: ${unwanted}\nInstalled:\n  ${listing}")
endif()

# A relative link, so that the tree can be moved or packaged.
set(link "${PREFIX}/${LIBDIR}/libKelTiming.so")
if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" link_target)
else()
    set(link_target "(not a link)")
endif()
if(NOT link_target STREQUAL LIBRARY_FILE_NAME)
    message(FATAL_ERROR "libKelTiming.so points to '${link_target}', expected '${LIBRARY_FILE_NAME}'")
endif()
