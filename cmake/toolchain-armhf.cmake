# Cross build for 32-bit ARM Linux (ARMv7, hard float, as Debian's armhf
# port and 32-bit Raspberry Pi OS) with Debian's g++-arm-linux-gnueabihf;
# the tests run under qemu-user (qemu-arm).
set(EOL_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(EOL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
