# macOS on Apple silicon (arm64 Mach-O), cross built with zig against
# Apple's headers.  Only compiled and linked here: nothing runs it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(EOL_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
