# The Win32 host, in the order its files call one another.
set(eol_host_sources
  host/windows/slot.cpp
  host/windows/buffer.cpp
  host/buffer.cpp
  host/windows/flush.cpp
  host/windows/rename.cpp
  host/windows/names.cpp
  host/windows/folder.cpp
  host/windows/provisional.cpp
  host/windows/open.cpp
  host/windows/terminal.cpp
  host/windows/way_out.cpp
  host/windows/signals.cpp
  host/windows/signed_off.cpp
  host/windows/exit.cpp
  host/windows/start.cpp)
