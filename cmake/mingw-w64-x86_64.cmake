# Cross-builds for 64-bit Windows with Debian's mingw-w64 GCC and runs the
# built programs under Wine, so that plain add_test works unchanged.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEL_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model: its libstdc++ has std::thread and std::mutex, which
# the win32 model of GCC 12 lacks. Its winpthread is linked statically below.
find_program(CMAKE_C_COMPILER NAMES ${KEL_MINGW_TRIPLE}-gcc-posix ${KEL_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KEL_MINGW_TRIPLE}-g++-posix ${KEL_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KEL_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${KEL_MINGW_TRIPLE}-gcc-ar-posix ${KEL_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${KEL_MINGW_TRIPLE}-gcc-ranlib-posix ${KEL_MINGW_TRIPLE}-ranlib)
find_program(KEL_MINGW_DLLTOOL NAMES ${KEL_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(KEL_MINGW_OBJDUMP NAMES ${KEL_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their own copy of the GCC runtime, so they run on a bare
# Windows (or Wine) without libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll beside them. The library itself does the same (see
# KelWindows.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine chooses wine64 for 64-bit programs; WINEDEBUG=-all (set by the
# test preset) keeps its diagnostics out of the test output.
find_program(KEL_WINE NAMES wine wine64)
if(KEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${KEL_WINE}")
endif()
