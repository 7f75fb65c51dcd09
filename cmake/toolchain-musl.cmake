# The programs linked statically against musl (Debian's musl-tools), for
# Linux systems of any C library.  musl has no C++ library of its own: the
# host's g++ compiles with musl's C headers (through musl-gcc's specs),
# with libstdc++'s headers ahead of them, as its C header wrappers such as
# <cstdlib> include the C library's header after their own.  Those
# headers test __GLIBC_PREREQ, which only glibc defines; defined as 0 it
# says "not glibc".  Only the programs build so: the tests need the
# compiled libstdc++, which Debian builds for glibc alone.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)

set(EOL_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${EOL_MUSL_SPECS})
  message(FATAL_ERROR "${EOL_MUSL_SPECS} not found: install musl-tools")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE eol_gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE eol_gxx_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(eol_cxx_headers
  /usr/include/c++/${eol_gxx_version}
  /usr/include/${eol_gxx_machine}/c++/${eol_gxx_version})

set(CMAKE_CXX_FLAGS_INIT "-specs=${EOL_MUSL_SPECS} \"-D__GLIBC_PREREQ(major,minor)=0\"")
foreach(dir IN LISTS eol_cxx_headers)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${dir}")
endforeach()
# CMake passes the compile flags, specs included, to the link as well.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The release tarball is named for it (cmake/packaging.cmake).
set(EOL_STATIC_PROGRAMS ON)
