# kel_add_test_program(name [TIMEOUT seconds] sources...): a GoogleTest
# program registered with CTest. Natively each test case is its own CTest
# entry; under an emulator (Wine) discovery costs seconds per case, so the
# program is one entry. Every entry has a timeout (KEL_TEST_TIMEOUT unless
# given), so that a hang fails instead of stopping the suite.
#
# kel_default_test_timeouts(): gives every test of the calling directory that
# has no timeout of its own KEL_TEST_TIMEOUT; call it after the last add_test.

# Imported targets and the discovery module's settings are scoped to a
# directory: every directory that includes this file needs them.
include(GoogleTest)
if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
endif()

# Seconds; far longer than any test here takes.
set(KEL_TEST_TIMEOUT 300)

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

# Objects, not an archive: every test program gets the whole of it, the
# temporary directory of its own that TestPlatformPosix.cpp makes at start-up
# included, whether or not the program calls anything else in it.
if(WIN32)
    add_library(kel_test_support OBJECT "${PROJECT_SOURCE_DIR}/tests/support/TestPlatformWindows.cpp")
else()
    add_library(kel_test_support OBJECT "${PROJECT_SOURCE_DIR}/tests/support/TestPlatformPosix.cpp")
    target_link_libraries(kel_test_support PUBLIC ${CMAKE_DL_LIBS})
endif()
target_include_directories(kel_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(kel_test_support PRIVATE kel_warnings)

# The environment of the CTest entry `entry` under an emulator: a temporary
# directory of its own for GoogleTest's TempDir and the C runtime's temporary
# files, so that programs (and two runs of one program) can run side by side.
# Natively TestPlatformPosix.cpp makes one per process instead. Wine reaches
# the Unix root through the drive Z:, as every Wine prefix has it.
function(kel_emulated_test_environment entry out)
    set(directory "${CMAKE_CURRENT_BINARY_DIR}/${entry}.tmp")
    file(MAKE_DIRECTORY "${directory}")
    if(WIN32)
        set(directory "Z:${directory}")
    endif()
    set(${out} "TEST_TMPDIR=${directory};TMP=${directory};TEMP=${directory}" PARENT_SCOPE)
endfunction()

function(kel_add_test_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${KEL_TEST_TIMEOUT})
    endif()
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE GTest::gtest_main kel_test_support kel_warnings)
    # Kept for kel_add_test_run.
    set_property(TARGET ${name} PROPERTY KEL_TEST_TIMEOUT ${arg_TIMEOUT})
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name} COMMAND ${name})
        kel_emulated_test_environment(${name} environment)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} ENVIRONMENT "${environment}")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
endfunction()

# kel_add_test_run(name suffix first second): registers the test program
# `name` once more, its entries named with `suffix`, with the two VAR=value
# settings `first` and `second` in their environment.
function(kel_add_test_run name suffix first second)
    get_property(timeout TARGET ${name} PROPERTY KEL_TEST_TIMEOUT)
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${name}${suffix} COMMAND ${name})
        kel_emulated_test_environment(${name}${suffix} environment)
        set_tests_properties(${name}${suffix} PROPERTIES
            TIMEOUT ${timeout} ENVIRONMENT "${first};${second};${environment}")
    else()
        # Discovery would take a list's second element for a property name,
        # so each setting goes in through a property of its own.
        string(REGEX REPLACE "^([^=]*)=" "\\1=set:" modification "${second}")
        gtest_discover_tests(${name} TEST_SUFFIX ${suffix} DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${first}" ENVIRONMENT_MODIFICATION "${modification}")
    endif()
endfunction()

function(kel_default_test_timeouts)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT timeout)
        if(NOT timeout)
            set_tests_properties(${test} PROPERTIES TIMEOUT ${KEL_TEST_TIMEOUT})
        endif()
    endforeach()
endfunction()
