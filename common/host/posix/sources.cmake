# The POSIX host, in the order its files call one another.
set(eol_host_sources
  host/posix/slot.cpp
  host/posix/signals.cpp
  host/posix/buffer.cpp
  host/buffer.cpp
  host/posix/unremoved.cpp
  host/posix/folder.cpp
  host/posix/unnamed.cpp
  host/posix/temporary.cpp
  host/posix/named.cpp
  host/posix/provisional.cpp
  host/posix/open.cpp
  host/posix/terminal.cpp
  host/posix/way_out.cpp
  host/posix/exit.cpp
  host/posix/start.cpp)
