# macOS on Intel (x86-64 Mach-O), cross built with zig against Apple's
# headers.  Only compiled and linked here: nothing runs it.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EOL_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
