# Cross build for IBM Z (s390x) Linux with Debian's g++-s390x-linux-gnu:
# the big-endian machine of the tests, run under qemu-user (qemu-s390x).
set(EOL_TARGET_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(EOL_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
