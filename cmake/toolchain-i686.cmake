# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, as
# Debian's i386 port: i686 without SSE2, so the portable translations.
# This machine's processor runs the programs itself: the tests start them
# through the target's own loader and libraries, with no emulator and no
# 32-bit libraries installed on the host; under qemu-i386 where the
# kernel runs no 32-bit programs.
set(EOL_TARGET_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EOL_TARGET_LOADER ld-linux.so.2)
set(EOL_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
