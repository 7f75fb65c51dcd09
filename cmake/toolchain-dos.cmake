# MS-DOS .COM programs with the machine's own g++ (or clang++, given as
# CMAKE_CXX_COMPILER): 32-bit code for real mode (-m16, an 80386 or later),
# freestanding, linked by common/host/dos/com.ld into one flat image at
# 100h.  No C library, no libgcc (Debian builds none for real mode): the
# DOS host has the little of both that the programs use, and its own
# headers for the few standard ones the common code includes.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(EOL_DOS ON)

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# The checks CMake makes of a compiler link no program: there is no
# C library to link one with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(eol_dos_dir ${CMAKE_CURRENT_LIST_DIR}/../common/host/dos)
# The stack kept to 4 bytes' alignment: nothing here needs more.  clang
# takes main for a plain function when freestanding, and names it as C++
# does: there it is a hosted build without the builtins instead.
if(CMAKE_CXX_COMPILER MATCHES "clang")
  set(eol_dos_stack "-mstack-alignment=4 -fno-builtin")
else()
  set(eol_dos_stack "-mpreferred-stack-boundary=2 -ffreestanding")
endif()
# The pages of 512 bytes, a DOS sector, and gathers of 8 of them: the
# buffers of the source, the destination and the console fit beside the
# code and the stack in the one segment.
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -nostdinc -isystem ${eol_dos_dir}/include \
-fno-pic -fno-pie -fno-stack-protector -fno-stack-clash-protection -fcf-protection=none \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics \
${eol_dos_stack} -ffunction-sections -fdata-sections \
-DEOL_PAGE_SIZE=512 -DEOL_GATHER_PAGES=8")
# -O2 alone, not added to -O3: under DOSBox 6 % faster than -Os for 2.3 KiB
# more a program, where -O3 only grows it.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Release flags")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments \
-Wl,-T,${eol_dos_dir}/com.ld")

find_program(CMAKE_OBJCOPY objcopy)
