# What the cross toolchain files share: Debian's cross compiler for
# EOL_TARGET_TRIPLE, its libraries in /usr/EOL_TARGET_TRIPLE, and qemu-user
# (EOL_QEMU) to run what is built, or, for a machine this one's processor
# runs itself, the target's own dynamic loader (EOL_TARGET_LOADER, a name
# in /usr/EOL_TARGET_TRIPLE/lib) with the target's libraries.  CMake
# hands either to ctest and to the end-to-end tests, which start the
# programs through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${EOL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EOL_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${EOL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader, itself a program of the target, starts only where this
# machine runs the target's programs (a 64-bit x86 kernel without 32-bit
# support does not): qemu then.
set(eol_loader "")
if(EOL_TARGET_LOADER)
  set(eol_candidate /usr/${EOL_TARGET_TRIPLE}/lib/${EOL_TARGET_LOADER})
  if(EXISTS ${eol_candidate})
    execute_process(COMMAND ${eol_candidate} --version
      RESULT_VARIABLE eol_loader_status OUTPUT_QUIET ERROR_QUIET)
    if(eol_loader_status EQUAL 0)
      set(eol_loader ${eol_candidate})
    endif()
  endif()
endif()
if(NOT eol_loader)
  find_program(EOL_QEMU_PATH ${EOL_QEMU})
  if(NOT EOL_QEMU_PATH)
    message(FATAL_ERROR "${EOL_QEMU} not found: install qemu-user to run what this build makes")
  endif()
endif()
# EOL_QEMU_ENV: VARIABLE=VALUE items for the environment of what runs under
# qemu, such as ASAN_OPTIONS=detect_leaks=0: LeakSanitizer cannot work under
# qemu.  They are set by env, outside qemu, as the sanitizers read them
# from /proc/self/environ, which qemu's own -E does not change.
set(EOL_QEMU_ENV "" CACHE STRING "Environment of the programs run under qemu (a list)")
if(eol_loader)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${eol_loader} --library-path /usr/${EOL_TARGET_TRIPLE}/lib)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EOL_QEMU_PATH} -L /usr/${EOL_TARGET_TRIPLE})
endif()
if(EOL_QEMU_ENV)
  find_program(EOL_ENV_PATH env REQUIRED)
  list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR ${EOL_ENV_PATH} ${EOL_QEMU_ENV})
endif()
