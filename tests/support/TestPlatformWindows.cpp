#include "TestPlatform.h"

#include <stdlib.h>
#include <windows.h>

namespace kel::test {

void setEnvironment(const char* name, const char* value)
{
    // _putenv_s treats an empty value as removal; SetEnvironmentVariable
    // keeps it, and the C runtime's getenv must see it too.
    _putenv_s(name, value[0] == '\0' ? " " : value);
    if (value[0] == '\0') {
        SetEnvironmentVariableA(name, "");
    }
}

void unsetEnvironment(const char* name)
{
    _putenv_s(name, "");
}

void* loadLibrary(const char* fileName)
{
    return reinterpret_cast<void*>(LoadLibraryA(fileName));
}

void* findFunction(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace kel::test
