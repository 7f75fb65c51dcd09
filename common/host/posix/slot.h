// Inside the POSIX host: the state of each slot, and the functions its
// files share, declared file by file.  The files call one another in one
// direction only, in the order that sources.cmake beside this declares
// (the shared buffer, common/host/buffer.cpp, among them).
#pragma once

#include <csignal>

#include <sys/types.h>

#include "common/host/buffer.h"
#include "common/host/host.h"
#include "common/limits.h"

namespace dos::host::posix {

// A file made by create_new is provisional until a good close.  It is made
// in the destination's folder, held open, by one of the ways of publishing:
// without a name yet; under a temporary name, to be linked or renamed to
// its own; or under its own name at once, to be removed on every other way
// out.
struct provisional {
    publishing way = publishing::unnamed;
    bool named = false;  // under its own name: removed on every way out but a good close
    int folder = -1;
    char* name = nullptr;        // as given
    const char* last = nullptr;  // its last part, which is its name in the folder
    mode_t mode = 0;             // named at once: the mode it gets when complete
    dev_t device = 0;            // which file it is
    ino_t inode = 0;
    // The temporary name, while it is there, and which file that is: the
    // file itself, or one given up that could not be removed when the file
    // was made by the next way.
    char* temporary = nullptr;
    bool temporary_there = false;
    dev_t temporary_device = 0;
    ino_t temporary_inode = 0;
};

// A slot: its descriptor and its one buffer.
struct slot_state : slot_buffer {
    int fd = -1;
    bool await_writer = false;  // a FIFO opened by name: first read waits
    long long written = 0;      // bytes written out so far
    long long started = 0;      // of those, the bytes sent on to the disk
    bool pending = false;       // a provisional file, until a good close
    provisional file;
};

extern slot_state slots[_nfile];

// --- slot.cpp: descriptors -----------------------------------------------

// Waits at most ms milliseconds (-1: without end) until a read of fd
// would not wait: 1 when it would not, 0 when the time ran out or a
// signal came, -1 when fd cannot be waited on.  select, as poll does not
// take devices everywhere (on macOS a terminal, or the null device,
// answers at once that it cannot be polled); poll only where select's
// set cannot hold fd.
int wait_readable(int fd, int ms);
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

// --- signals.cpp: the watched signals, their handler and their holding ----

// Signal numbers run from 1 to below signal_end().
int signal_end();
// The watched signals: those whose default action ends the program, and
// the stop from the terminal.  Each one's handler holds off the others,
// and all are held off while a provisional file is made and recorded, so
// that none comes between making it and knowing it, and while the key
// wait changes the terminal's mode.  Safe in a signal handler.
bool is_watched(int sig);
sigset_t watched_signals();
// Holds off the watched signals: gives the mask as it was, for
// restore_signal_mask, so that what the caller blocked stays blocked.
sigset_t block_watched_signals();
void restore_signal_mask(const sigset_t& before);
void unblock_signal(int sig);
// From the naming of a new file to the sign-off (or the exit) the watched
// signals are held: one that comes meanwhile finds the copy named and
// signed off, never named with the run ended short of its banner.
void hold_to_sign_off();
void end_sign_off_hold();
// Does the signal have its default action, as the caller left it?
bool caller_left_default(int sig);
// Sets the signal's handler (or SIG_DFL), the watched signals held while
// it runs.
void set_action(int sig, void (*handler)(int));
// From a complete, named copy on, a console that has gone does not end the
// program: its writes fail instead.
void ignore_broken_pipe();

// --- buffer.cpp: the system's side of the buffer (common/host/buffer.h) ---

// Ends the write-back started for a file being made, once its output is
// all written out and before it is synced or closed.
void end_write_back(const slot_state& s);

// --- unremoved.cpp: names that could not be removed ----------------------

// Records for the way out that what (a text such as "the incomplete copy ")
// under in_folder, a name in the file's folder, could not be removed.
// Safe in a signal handler.
void record_unremoved(const char* what, const provisional& p, const char* in_folder);
// Says on standard output every name recorded, each on a line of its own.
// Safe in a signal handler.
void say_unremoved();

// --- folder.cpp: the destination's folder, held open -----------------------

// What is under a name: none when nothing; exists when anything is, in any
// form (a file of any kind, a dangling link); denied for a folder or a
// link to one, which is no file; else why it could not be looked up.
failure name_in_use(const char* name);
// Opens the folder a name would be made in; last is its last part.  -1
// with errno when it cannot.
int open_folder(const char* name, const char* last);
// A name made in the folder on the disk, through fd, a file in it: 0, or
// -1 when no sync can be had.
int sync_folder(int folder, int fd);
// What a name in the folder holds: nothing, this run's file (known by its
// device and inode), another's file, or what cannot be known (the look-up
// failed).  Every check of a name asks this.
enum class holding : unsigned char { nothing, ours, another, unknown };
holding name_holds(int folder, const char* name, dev_t device, ino_t inode);
// Does the destination's name hold the run's file?  none; exists when
// another's file is under it; lost when nothing is, or none can tell.
failure copy_under_name(const provisional& p);
// Removes the name while it holds that file: true when it no longer does
// (removed, another's, or not there), false when it stays or cannot be
// looked up.  Another's file is never removed.
bool remove_if_ours(int folder, const char* name, dev_t device, ino_t inode);
// Why a link or rename that names a complete file failed: exists when the
// name is taken; lost when the disk is full, over quota or failing, as a
// write there would be; denied otherwise.
failure naming_failure(int error);

// --- unnamed.cpp, temporary.cpp, named.cpp: the ways of publishing -------

// How a way of publishing met the making of a file: made (fd is the file,
// its device and inode in the record), failed (error says why), or not to
// be had here, so the next way is tried.
enum class outcome : unsigned char { made, failed, unsupported };
struct making {
    outcome how;
    int fd;
    int error;
};

// Links the open file to name in the folder through its descriptor,
// where the system can: 0, or -1 with errno (EEXIST: the name is taken).
int link_descriptor(int fd, int folder, const char* name);
// Without a name: linked to it by link_unnamed.
making make_unnamed(provisional& p, unsigned permission);
failure link_unnamed(slot_state& s);
// Under a temporary name, by the way in p.way or the next one that this
// file system can name with: p.way then says which.  When neither can be
// had, or the temporary cannot be made, not here; p.way is then the last
// of them, so named at once is next.
making make_temporary(provisional& p, unsigned permission);
failure link_temporary(slot_state& s);
failure rename_temporary(slot_state& s);
// Under its own name, with no permissions until give_mode, once its data
// are on the disk; check_named then finds the name the copy's, and the
// copy this run's alone.
making make_named(provisional& p, unsigned permission);
bool give_mode(const slot_state& s);
failure check_named(slot_state& s);

// --- provisional.cpp: the life of a provisional file ----------------------

// Names a provisional file after its data are on the disk: none, exists,
// lost or denied, as close gives them.
failure publish(slot_state& s);
// Leaves out a provisional file: an unnamed one goes with its descriptor,
// names are removed while they still refer to it (a name given only while
// the file is pending).  Gives false when a file under the destination's
// own name could not be removed.  Safe in a signal handler.
bool discard_provisional(slot_state& s);
// Frees what the slot kept for its provisional file.
void forget_provisional(slot_state& s);

// --- terminal.cpp ------------------------------------------------------------

// Puts the terminal back as it was found, if the key wait changed it.
// Safe in a signal handler.
void restore_terminal();

// --- way_out.cpp: what every way out does ------------------------------------

// Discards every provisional file and puts the terminal back; a file
// under its own name that cannot be removed is said on standard output.
// Safe in a signal handler.
void way_out();
// Installs the handler on every watched signal that has its default
// action; one the caller ignored stays ignored.
void watch_signals();

}  // namespace dos::host::posix
