# The Win32 host, one concern to a file.  This list is the one place that
# declares the order in which the files call one another: each uses only
# what the files above it provide (the test host.call_order checks it on
# the object files).
set(eol_host_sources
  host/windows/calls.cpp        # the calls a file system, another program or the user may refuse, alone for test builds
  host/windows/slot.cpp         # handles, names in wide characters, what a failed call means
  host/windows/buffer.cpp       # the system's side of a slot's buffer: memory, a read, a write, the position
  host/buffer.cpp               # the one buffer of a slot, the same on every host: refills and write-outs
  host/windows/names.cpp        # what is under a name, which names can be made
  host/windows/folder.cpp       # the held folder: opening it, finding a file in it, naming relative to it
  host/windows/provisional.cpp  # the life of a new file: the temporary, the naming, leaving it out
  host/windows/open.cpp         # open and close
  host/windows/terminal.cpp     # the console: its mode and the key wait
  host/windows/way_out.cpp      # what every end of the program does
  host/windows/signals.cpp      # Ctrl-C, Ctrl-Break and closing the console
  host/windows/signed_off.cpp   # a Ctrl-C held since the naming takes effect after the banner
  host/windows/exit.cpp         # exit
  host/windows/start.cpp)       # start-up: the command line split into words
