// Operating-system services the tests need: the environment and run-time
// loading of a shared library. One implementation file per platform.
#ifndef KELTIMING_TESTS_TESTPLATFORM_H
#define KELTIMING_TESTS_TESTPLATFORM_H

namespace kel::test {

void setEnvironment(const char* name, const char* value);
void unsetEnvironment(const char* name);

// Loads a shared library by file name; null on failure.
void* loadLibrary(const char* fileName);
// The address of an exported function; null when absent.
void* findFunction(void* library, const char* name);
void unloadLibrary(void* library);

} // namespace kel::test

#endif
