// Inside the POSIX host: the state of each slot, and the functions its
// files share.  The files call one another in one direction only, in the
// order they are declared here: slot, buffer, provisional, open, terminal,
// way out, signals, exit, start.
#pragma once

#include <sys/types.h>

#include "common/host/host.h"
#include "common/limits.h"

namespace dos::host::posix {

// A file made by create_new is provisional until a good close: without a
// name yet; under a temporary name, to be linked or renamed to its own;
// or under its own name, to be removed on every other way out.
enum class provisional : unsigned char { none, unnamed, to_link, to_rename, named };

struct slot_state {
    int fd = -1;
    kind what = kind::file;
    bool gathers = false;       // a file opened by name: whole gathers
    bool await_writer = false;  // a FIFO opened by name: first read waits
    bool writing = false;       // the buffer holds output
    bool lost = false;          // output handed over did not all reach the file
    unsigned char* buffer = nullptr;
    unsigned length = 0;        // bytes in the buffer
    unsigned next = 0;          // reading: the first byte not yet taken
    long long written = 0;      // bytes written out so far
    long long started = 0;      // of those, the bytes sent on to the disk
    // A provisional file: the folder it was made in, held open; its name
    // as given and the last part of it, which is its name in the folder;
    // the temporary name it has meanwhile, while that is there; and which
    // file it is.
    provisional pending = provisional::none;
    int folder = -1;
    char* name = nullptr;
    const char* last = nullptr;
    char* temporary = nullptr;
    bool temporary_there = false;
    dev_t device = 0;
    ino_t inode = 0;
    // Which file the temporary name is: the file itself, or one given up
    // that could not be removed when the file was made under its name.
    dev_t temporary_device = 0;
    ino_t temporary_inode = 0;
};

extern slot_state slots[_nfile];

// --- slot.cpp: descriptors -----------------------------------------------

// A read taken up again after a signal, and waited for on a descriptor
// left non-blocking: the count, 0 at the end, -1 on failure.
long read_fd(int fd, void* buffer, unsigned n);
// All n bytes, retried after a signal or a shortfall so that the error
// behind it shows: the count written, -1 when nothing went.  A
// non-blocking descriptor that is full takes what it can.
long write_fd(int fd, const void* buffer, unsigned n);
failure failure_of(int error);
kind kind_of(mode_t mode);
// Puts an open descriptor in the slot: a directory fails (fd closed).
open_result attach(int slot, int fd);
// The signals whose default action ends the program, and the stop from
// the terminal: held off while a provisional file is made and recorded,
// so that none comes between making it and knowing it.
// Signal numbers run from 1 to below signal_end().
int signal_end();
bool is_watched(int sig);
void hold_signals(bool hold);
// From a complete, named copy on, a console that has gone does not end the
// program: its writes fail instead.
void ignore_broken_pipe();

// --- buffer.cpp: the one buffer of a slot ----------------------------------

// Writes out all that the slot has gathered: false when any was lost.
bool write_out(slot_state& s);
// Frees the buffer and empties the slot's record of its data.
void drop_buffer(slot_state& s);

// --- provisional.cpp: creation, naming, leaving out ------------------------

// Names a provisional file after its data are on the disk: none, exists,
// lost or denied, as close gives them.
failure publish(slot_state& s);
// Leaves out a provisional file: an unnamed one goes with its descriptor,
// a named one is removed while its name still refers to it.  Gives false
// when a file under the destination's own name could not be removed.
// Safe in a signal handler.
bool leave_out(slot_state& s);
// Frees what the slot kept for its provisional file.
void forget_provisional(slot_state& s);
// Says on standard output which file under its own name could not be
// removed, if one could not.  Safe in a signal handler.
void say_stranded();

// --- terminal.cpp ------------------------------------------------------------

// Puts the terminal back as it was found, if single-key mode changed it.
// Gives whether it had changed.  Safe in a signal handler.
bool restore_terminal();
void enter_single_key_mode();

// --- way_out.cpp: what every way out does ------------------------------------

// Leaves out every provisional file and puts the terminal back; a file
// under its own name that cannot be removed is said on standard output.
// Safe in a signal handler.
void way_out();

// --- signals.cpp ---------------------------------------------------------------

// Installs the handler on every watched signal that has its default
// action; one the caller ignored stays ignored.
void watch_signals();

}  // namespace dos::host::posix
