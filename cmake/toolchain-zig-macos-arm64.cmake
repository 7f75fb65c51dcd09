# macOS on Apple silicon (arm64 Mach-O), cross built with zig against
# Apple's headers.  Only compiled and linked here: nothing runs it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
# macOS 11 (Big Sur), the first for Apple silicon, and the oldest zig
# links for; without a version zig takes 11.7.
set(EOL_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
