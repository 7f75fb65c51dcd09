# The programs linked statically against musl (Debian's musl-tools), for
# Linux systems of any C library.  musl has no C++ library of its own: the
# host's g++, run through musl-gcc's wrapper (cmake/musl-g++), compiles
# with musl's C headers and libstdc++'s headers ahead of them, as its C
# header wrappers such as <cstdlib> include the C library's header after
# their own.  Those headers test __GLIBC_PREREQ, which only glibc
# defines; defined as 0 it says "not glibc".  Only the programs build so: the tests need the
# compiled libstdc++, which Debian builds for glibc alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(EOL_MUSL_GCC musl-gcc)
if(NOT EOL_MUSL_GCC)
  message(FATAL_ERROR "musl-gcc not found: install musl-tools")
endif()
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/musl-g++)

execute_process(COMMAND g++ -dumpversion
  OUTPUT_VARIABLE eol_gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine
  OUTPUT_VARIABLE eol_gxx_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(eol_cxx_headers
  /usr/include/c++/${eol_gxx_version}
  /usr/include/${eol_gxx_machine}/c++/${eol_gxx_version})

set(CMAKE_CXX_FLAGS_INIT "\"-D__GLIBC_PREREQ(major,minor)=0\"")
foreach(dir IN LISTS eol_cxx_headers)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${dir}")
endforeach()
# The wrapper takes musl's start files and C library into the link too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The release tarball is named for it (cmake/packaging.cmake).
set(EOL_STATIC_PROGRAMS ON)
