# kel_add_test_program(name sources...): a GoogleTest program registered with
# CTest. Natively each test case is its own CTest entry; under an emulator
# (Wine) discovery costs seconds per case, so the program is one entry.

# Imported targets and the discovery module's settings are scoped to a
# directory: every directory that includes this file needs them.
include(GoogleTest)
if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
endif()

include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest_main)
    # Debian ships GoogleTest only as sources for other targets.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later define these names themselves.
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endif()

if(WIN32)
    add_library(kel_test_support STATIC "${PROJECT_SOURCE_DIR}/tests/support/TestPlatformWindows.cpp")
else()
    add_library(kel_test_support STATIC "${PROJECT_SOURCE_DIR}/tests/support/TestPlatformPosix.cpp")
    target_link_libraries(kel_test_support PRIVATE ${CMAKE_DL_LIBS})
endif()
target_include_directories(kel_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(kel_test_support PRIVATE kel_warnings)

function(kel_add_test_program name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE GTest::gtest_main kel_test_support kel_warnings)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# kel_add_test_run(name suffix first second): registers the test program
# `name` once more, its entries named with `suffix`, with the two VAR=value
# settings `first` and `second` in their environment.
function(kel_add_test_run name suffix first second)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name}${suffix} COMMAND ${name})
        set_tests_properties(${name}${suffix} PROPERTIES ENVIRONMENT "${first};${second}")
    else()
        # Discovery would take a list's second element for a property name,
        # so each setting goes in through a property of its own.
        string(REGEX REPLACE "^([^=]*)=" "\\1=set:" modification "${second}")
        gtest_discover_tests(${name} TEST_SUFFIX ${suffix} DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "${first}" ENVIRONMENT_MODIFICATION "${modification}")
    endif()
endfunction()
