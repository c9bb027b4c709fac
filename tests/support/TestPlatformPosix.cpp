#include "TestPlatform.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kel::test {

namespace {

// Each test program keeps its files in a temporary directory of its own:
// the suite runs some programs twice at once (under two clocks), and test
// files named after their tests would otherwise meet.
struct OwnTemporaryDirectory {
    OwnTemporaryDirectory()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kel-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        path = pattern;
        setenv("TMPDIR", path.c_str(), 1);
        setenv("TEST_TMPDIR", path.c_str(), 1);
    }
    ~OwnTemporaryDirectory()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    OwnTemporaryDirectory(const OwnTemporaryDirectory&) = delete;
    OwnTemporaryDirectory& operator=(const OwnTemporaryDirectory&) = delete;

    std::string path;
} ownTemporaryDirectory;

} // namespace

void setEnvironment(const char* name, const char* value)
{
    setenv(name, value, 1);
}

void unsetEnvironment(const char* name)
{
    unsetenv(name);
}

void* loadLibrary(const char* fileName)
{
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* findFunction(void* library, const char* name)
{
    return dlsym(library, name);
}

void unloadLibrary(void* library)
{
    dlclose(library);
}

} // namespace kel::test
