# The MS-DOS host, one concern to a file.  This list is the one place that
# declares the order in which the files call one another: each uses only
# what the files above it provide (the test host.call_order checks it on
# the object files).
set(eol_host_sources
  host/dos/libc.cpp         # the little of a C library the programs use, and what the compiler calls
  host/dos/int21.cpp        # the one INT 21h call, and what a DOS error code means
  host/dos/slot.cpp         # slots over DOS handles: closing, writes that go on until the disk is full
  host/dos/buffer.cpp       # the system's side of a slot's buffer: memory, a read, a write, the position
  host/buffer.cpp           # the one buffer of a slot, the same on every host: refills and write-outs
  host/dos/names.cpp        # what is under a name
  host/dos/provisional.cpp  # the life of the new file: its temporary, the commit, the rename, leaving it out
  host/dos/open.cpp         # opening and closing names
  host/dos/terminal.cpp     # the console: its line-editing mode and the key test
  host/dos/exit.cpp         # the end of the process
  host/dos/breaks.cpp       # Ctrl-C, Ctrl-Break and critical errors: the program's own handlers
  host/dos/start.cpp)       # start-up: the entry at 100h, the DOS version, the handlers, the command line
