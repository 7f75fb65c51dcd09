// The host layer: the only code that talks to the operating system.
//
// It keeps one slot per handle number of the handle layer (0 .. _nfile-1),
// each over a host descriptor, so the handle layer never sees a descriptor
// and descriptors a parent leaves open never make an open fail.  Reads and
// writes of regular files are gathered into larger system calls; terminals,
// devices and pipes are read and written as asked.
#pragma once

namespace dos::host {

// What a slot is open on; it decides how a text-mode read looks ahead.
enum class kind : unsigned char {
    file,    // the position can step back
    device,  // a character device: a terminal, the null device
    pipe,    // a pipe, FIFO or socket: no stepping back
};

// Why an open failed, in the values the handle layer reports.
enum class failure : unsigned char {
    none,
    not_found,    // no such file
    no_path,      // a folder of the path is missing
    denied,       // permission, a directory, a read-only file
    exists,       // exclusive creation found the name taken
    no_slot,      // more descriptors than the process may have
    lost,         // written data did not all reach the file
};

struct open_result {
    failure why;
    kind what;
    bool read_only;  // the owner may not write it
};

// A file's reads and writes are gathered into system calls of whole pages.
// A build may choose another number of pages: the fuzz target takes two,
// so that short inputs cross gather boundaries.
#ifndef EOL_GATHER_PAGES
#define EOL_GATHER_PAGES 64
#endif
constexpr unsigned page_size = 4096;
constexpr unsigned gather_size = EOL_GATHER_PAGES * page_size;
static_assert(EOL_GATHER_PAGES >= 2);

// Attach slots 0, 1 and 2 to standard input, output and error; tells what
// each is through kinds[0..2].  A closed descriptor stays unattached.  A
// write over the file-size limit fails from here on, rather than ending
// the process.
void start(kind kinds[3], bool attached[3]);

// Open an existing name for reading.  Never blocks: a FIFO without a writer
// opens at once and its first read waits for one.  Directories fail.
open_result open_read(int slot, const char* name);

// Open an existing file for writing (no creation).
open_result open_write(int slot, const char* name);

// Create a new file with the permission given, less the umask.  With
// exclusive, a name that already exists in any form (even a dangling link)
// fails with exists, and the file is provisional: it is made without a name in its folder and
// gets the name only when close finds everything written.  Where the file
// system cannot make unnamed files it is created under its name instead,
// and every way out but a good close (a failure, exit, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE) removes it, as long as the name is still its.
open_result create(int slot, const char* name, bool exclusive, unsigned permission);

// Whether exclusive creation may make unnamed files.  Weak: the tests link
// a definition that says no, to run what such file systems get.
bool unnamed_files_allowed();

// Set an open file's length to 0 in place.  Gives 0, or -1.
int truncate(int slot);

// Read up to n bytes: the count, 0 at the end, -1 on failure.  A byte held
// by look_ahead comes first; on a pipe or a device it comes alone, as
// asking for more could wait for data not needed yet.
long read(int slot, void* buffer, unsigned n);

// A window on a slot's gathered input, to be read in place and then taken
// with taken: sets *window to the bytes not yet taken, refilling with one
// system read when none are left, and gives their count; 0 at the end of
// the file, -1 on failure, no_window when the slot does not gather (read
// it with read).
constexpr long no_window = -2;
long input_window(int slot, const unsigned char** window);
void taken(int slot, unsigned n);

// The next byte without taking it, never stepping back: on a file the next
// gathered byte, else one byte read and held for the next read.  Gives the
// byte, no_more at the end, or failed; take_ahead then takes it.
constexpr int no_more = -1;
constexpr int failed = -2;
int look_ahead(int slot);
void take_ahead(int slot);

// Write n bytes: the count the system took, -1 on failure.  A gathered
// write may report a failure of data handed over earlier.
long write(int slot, const void* buffer, unsigned n);

// Room for n bytes (at most gather_size - page_size) at the end of a
// slot's gathered output, to be filled in place and then committed with
// gathered; nullptr when the slot does not gather.  *lost tells that
// making room failed to write out data handed over earlier.
unsigned char* gather_window(int slot, unsigned n, bool* lost);
void gathered(int slot, unsigned n);

enum class whence : unsigned char { set, current, end };

// Move the position: the new position, or -1.
long seek(int slot, long offset, whence from);

// Write out what is gathered and close; a provisional file gets its name
// here, and only when no data handed to the slot was ever lost.  Gives
// none; exists when the name was taken meanwhile (that file is left as it
// is); lost when data did not all reach the file; denied when closing or
// naming failed otherwise.  A provisional file that is not named is gone.
failure close(int slot);

// Is the slot a terminal in its line-editing (canonical) mode?
bool line_editing(int slot);

// Would a read of the slot give something now, without waiting?  True when
// a byte is waiting or held, and also when none can ever come (end of a file, a
// hung-up pipe, a closed descriptor).  A terminal is put into single-key
// mode at the first call and stays so until exit; the key is not read.
bool input_ready(int slot);

// Write out every gathered buffer, leave out every provisional file still
// open, put the terminal back as it was found, and end the process with
// status.
[[noreturn]] void exit(int status);

}  // namespace dos::host
