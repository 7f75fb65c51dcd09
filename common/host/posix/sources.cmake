# The POSIX host, one concern to a file.  This list is the one place that
# declares the order in which the files call one another: each uses only
# what the files above it provide (the test host.call_order checks it on
# the object files).
set(eol_host_sources
  host/posix/slot.cpp         # descriptors: waiting, reading and writing them, what a failure means
  host/posix/signals.cpp      # which signals are watched, holding them, setting them up
  host/posix/buffer.cpp       # the system's side of a slot's buffer: memory, a read, a write, the position, write-back
  host/buffer.cpp             # the one buffer of a slot, the same on every host: refills and write-outs
  host/posix/unremoved.cpp    # names that could not be removed, said at the way out
  host/posix/folder.cpp       # the destination's folder held open: opened, synced; what a name in it holds
  host/posix/unnamed.cpp      # the ways of publishing, each a make/name pair: an unnamed file,
  host/posix/temporary.cpp    #   a temporary name linked or renamed,
  host/posix/named.cpp        #   the file under its own name at once
  host/posix/provisional.cpp  # the life of a new file: down the ways, naming, the last check, discarding
  host/posix/open.cpp         # open and close
  host/posix/terminal.cpp     # the terminal: whether it edits lines, the key test, the key wait
  host/posix/way_out.cpp      # what every end of the program does, and the signal handler
  host/posix/exit.cpp         # exit
  host/posix/start.cpp)       # start-up
