# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Unit tests cross-built for Windows run under Wine, in a prefix of the
# build tree's own.
find_program(LUMENWICK_WINE NAMES wine wine64)
if(LUMENWICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/e2e/wine/wine_run.sh)
endif()
# GCC 12's -Wrestrict misfires inside libstdc++'s std::string at -O3
# (`" " + std::to_string(n)`, GCC bug 105329); Debian's mingw-w64 is GCC 12.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
# Every program stands alone (the unit tests too): Wine, like a user's
# machine, has no libstdc++/libgcc/winpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
