# The MS-DOS host, in the order its files call one another.
set(eol_host_sources
  host/dos/libc.cpp
  host/dos/int21.cpp
  host/dos/slot.cpp
  host/dos/buffer.cpp
  host/buffer.cpp
  host/dos/names.cpp
  host/dos/provisional.cpp
  host/dos/open.cpp
  host/dos/terminal.cpp
  host/dos/breaks.cpp
  host/dos/exit.cpp
  host/dos/start.cpp)
