# Installs BUILD_DIR into a fresh PREFIX and checks that the tree holds what
# users need (library, header, package files) and nothing of the build's own
# (the static core, GoogleTest, test programs).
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
        "${LIBDIR}/libKelTiming.211.so"
        "${INCLUDEDIR}/KelTiming.h"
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
