// Files a test writes, each in a directory of the running test's own.
#ifndef KELTIMING_TESTS_SCRATCHFILE_H
#define KELTIMING_TESTS_SCRATCHFILE_H

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kel::test {

// A directory of the running test's own, emptied first.
inline std::filesystem::path scratchDirectory()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kel-") + test->test_suite_name() + "-" + test->name();
    // Parameterized suites and tests have a "/" in their names.
    for (char& c : name)
        if (c == '/')
            c = '_';
    // GoogleTest's directory, which every test program and run has of its
    // own (under Wine the C runtime's would be the prefix's, shared).
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A file named `name` in a directory of the running test's own, emptied
// first.
inline std::string scratchFile(const std::string& name)
{
    return (scratchDirectory() / name).string();
}

} // namespace kel::test

#endif
