#include "TestPlatform.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace kel::test {

namespace {

// The C runtime's own entry "name=..." in its environment table, or null.
char* runtimeEntry(const char* name)
{
    const size_t length = strlen(name);
    for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (_strnicmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry;
    }
    return nullptr;
}

} // namespace

// The library reads the variable with getenv, which searches the C runtime's
// copy of the environment, not the process block. _putenv_s and _putenv
// treat an empty value as removal, so an empty variable is made by defining
// a placeholder and cutting the runtime's own entry after its '='. The
// process block gets the empty value too, for code that asks Windows.
void setEnvironment(const char* name, const char* value)
{
    if (value[0] != '\0') {
        _putenv_s(name, value);
        return;
    }
    _putenv_s(name, "-");
    if (char* entry = runtimeEntry(name))
        entry[strlen(name) + 1] = '\0';
    SetEnvironmentVariableA(name, "");
}

void unsetEnvironment(const char* name)
{
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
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
