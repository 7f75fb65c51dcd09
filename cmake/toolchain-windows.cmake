# Cross-building for x86-64 Windows with mingw-w64 (its POSIX threads
# flavour, which the C++ library's threads need), linked statically so that
# no run-time DLL travels beside the programs.  Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(eol_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${eol_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${eol_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${eol_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${eol_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc, libssp (the stack protector) and winpthread all in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian keeps the wine64 launcher in wine's own library folder, off the
# PATH; other systems put it on the PATH.
find_program(EOL_WINE64 NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine
        /opt/wine-stable/bin /opt/wine-devel/bin
  NO_CMAKE_FIND_ROOT_PATH)
# Quiet, and in a prefix of the build's own, not the user's ~/.wine.
if(EOL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${EOL_WINE64})
endif()
