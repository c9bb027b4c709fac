#include "TestPlatform.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace kel::test {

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
