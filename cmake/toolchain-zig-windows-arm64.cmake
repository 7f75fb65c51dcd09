# Windows on ARM64 (PE), cross built with zig and its mingw-w64 headers and
# libraries, linked statically.  Only compiled and linked here: wine does
# not run ARM64 programs on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(EOL_ZIG_TARGET aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
