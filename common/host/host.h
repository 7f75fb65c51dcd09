// The host layer: the only code that talks to the operating system.
//
// It keeps one slot per handle number of the handle layer (0 .. _nfile-1),
// each over a host descriptor, so the handle layer never sees one.  Each
// slot has one buffer: bytes read from the system and not yet taken, or
// bytes handed over and not yet written out.  Files opened by name fill and
// empty it a whole gather at a time; the standard handles, pipes and
// devices read what is asked for and write what is handed over at once.
//
// Names are UTF-8 text ending in a NUL; each platform turns them into its
// own form at the system edge.
#pragma once

#include "common/limits.h"

namespace dos::host {

// What a slot is open on; it decides how a text-mode read looks ahead.
enum class kind : unsigned char {
    file,    // a regular file: reads give all that is asked until its end
    device,  // a character device: a terminal, the null device
    pipe,    // a pipe, FIFO or socket: a read gives what has arrived
};

// Why an operation failed, in the values the handle layer reports.
enum class failure : unsigned char {
    none,
    not_found,  // no such file
    no_path,    // a folder of the path is missing
    denied,     // permission, a directory, a read-only file
    exists,     // the name was taken (creation of a new file)
    no_slot,    // more descriptors than the process may have
    lost,       // data handed over did not all reach the file
};

struct open_result {
    failure why;
    kind what;
    bool read_only;  // the owner may not write it
};

// A file is read and written in gathers of whole pages.  A build may choose
// another number of pages: the fuzz target takes two, so that short inputs
// cross gather boundaries.  A build may choose the page too, of at least a
// stream's 512 bytes: DOS, where everything fits in 64 KiB, takes 512.
#ifndef EOL_GATHER_PAGES
#define EOL_GATHER_PAGES 64
#endif
#ifndef EOL_PAGE_SIZE
#define EOL_PAGE_SIZE 4096
#endif
constexpr unsigned page_size = EOL_PAGE_SIZE;
constexpr unsigned gather_size = EOL_GATHER_PAGES * page_size;
static_assert(EOL_GATHER_PAGES >= 2 && EOL_PAGE_SIZE >= 512);

// The most a window of the slot holds.  The standard handles never
// gather: each holds a page at most, in a buffer of the program's own
// data, so that a message needs no memory that may be lacking.
constexpr unsigned window_most(int slot) {
    return slot < first_file_handle ? page_size : gather_size;
}

// The first thing a program does: attach slots 0, 1 and 2 to standard
// input, output and error (kinds[] tells what each is; a closed one stays
// unattached), set up what every way out needs, and give the command line
// as words.  *argc and *argv come in as the C run-time gives them; a host
// whose system hands over one command line replaces them with its own
// split of it.
void start(int* argc, char*** argv, kind kinds[3], bool attached[3]);

// Open an existing name for reading.  Never blocks: a FIFO without a writer
// opens at once and its first read waits for one.  Directories fail.
open_result open_read(int slot, const char* name);

// Is there anything under the name, in any form (a file of any kind, a
// dangling link)?  Decided without opening it, so a FIFO or a device is
// not disturbed.  A folder, or a link to one, counts as not there: it
// cannot be read as a file.
bool name_taken(const char* name);

// Open an existing file for writing (no creation).
open_result open_write(int slot, const char* name);

// Create a missing file with the permission given, less the umask.
open_result create(int slot, const char* name, unsigned permission);

// Create a new file that must not exist in any form, provisionally: it
// gets its name only at a close that finds every byte written and on the
// disk.  Every other way out (a failure, exit, a signal that ends the
// program, a crash) leaves nothing under the name.
open_result create_new(int slot, const char* name, unsigned permission);

// How a new file gets its name, strongest first: made without a name and
// linked to it; made under a temporary name and linked; the same, renamed
// without replacing; made under its name at once and removed again on
// every way out but a good close.  Each is taken where the platform and
// the file system allow it, the first that works.
enum class publishing : unsigned char { unnamed, temporary_link, temporary_rename, named_at_once };
// The strongest way to try.  Weak: test builds link one that starts lower,
// to run what weaker file systems get.
publishing strongest_publishing();

// Set an open file's length to 0 in place.  Gives 0, or -1.
int truncate(int slot);

// Reading.  The bytes read from the system and not yet taken: *at is set
// to them and their count given.  When fewer than need are held the slot
// reads on, keeping what it holds; a file is also read on up to want, as
// its reads never wait.  A file reads whole gathers; a pipe or device
// reads once, at most want bytes in all, and so never waits for bytes not
// needed yet.  Need and want are cut to window_most.  Fewer than need come
// back only at the end of the data.  -1 when a read failed before need
// was reached (or no buffer could be had); what was held is still held.
long window(int slot, unsigned need, unsigned want, const unsigned char** at);
// Takes n of the bytes window gave (n at most their count).
void take(int slot, unsigned n);

// Writing.  Room for n bytes (at most page_size) at the end of the slot's
// output, to be filled in place and handed over with commit.  Making room
// may write out what was gathered before; nullptr when that failed, or no
// buffer could be had (the data are lost, and close will say so).
unsigned char* room(int slot, unsigned n);
// Hands over the first n bytes of the room.  A file keeps them for the
// next write-out; any other slot writes them out now.  Gives the count the
// system took (n on a file), fewer when it took only part, -1 when it took
// nothing.
long commit(int slot, unsigned n);

enum class whence : unsigned char { set, current, end };

// A position in a file, in 64 bits on every system: files pass 4 GiB.
using position = long long;

// Move the position, after writing out what is gathered and dropping what
// was read ahead: the new position, or -1.
position seek(int slot, position offset, whence from);

// Write out what is gathered and close.  A file made by create_new gets its
// name here, and only when no data handed to the slot was ever lost, and
// the name is then found to refer to this run's file.  Gives none; exists
// when the name was taken meanwhile (that file is left as it is); lost
// when data did not all reach the file or the disk, or the file turned out
// not to be this run's alone (another file under its temporary name,
// another writer's bytes, its name gone); denied when closing or naming
// failed otherwise.  A provisional file that is not named is gone.  Once
// one is named, the signals that end the program wait for signed_off.
failure close(int slot);

// Is the slot a terminal in its line-editing (canonical) mode?
bool line_editing(int slot);

// Would a read of the slot give something now, without waiting?  True when
// a byte is waiting or held, and also when none can ever come (end of a
// file, a hung-up pipe, a closed descriptor).  A terminal stops echoing at
// the first call and stays so until exit; any key ends the wait, Enter not
// needed.  The key is not read, but for one that would end the input of
// whoever reads the terminal next (its end-of-file key, Ctrl-D): left, it
// would end the shell.
bool input_ready(int slot);

// The banner has been handed over: a signal held since a new file got its
// name takes effect from here.
void signed_off();

// Write out every gathered buffer, discard every provisional file still
// open, put the terminal back as it was found, and end the process with
// status.
[[noreturn]] void exit(int status);

}  // namespace dos::host
