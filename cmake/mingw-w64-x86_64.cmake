# Cross-compiling for Windows on x86-64 with Debian's MinGW-w64 compilers,
# the ones built with POSIX threads (std::thread, std::mutex).
#
#   cmake --preset windows    (CMakePresets.json names this file)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARVELIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARVELIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARVELIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PARVELIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PARVELIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked statically: the C++ runtime, libgcc and
# winpthreads go inside, so that only the system's own DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here (the tests) run under Wine, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tools/wine --prefix=${CMAKE_BINARY_DIR}/wine)
