// Inside the MS-DOS host: the state of each slot, the one INT 21h call,
// and the functions its files share, declared file by file.  The files
// call one another in one direction only, in the order that sources.cmake
// beside this declares (the shared buffer, common/host/buffer.cpp, among
// them).
//
// A .COM program: code, data, the free store and the stack in one 64 KiB
// segment, which CS, DS, ES and SS all name, so a pointer is an offset in
// it.  The code is 32-bit code run in real mode (an 80386 or later).
#pragma once

#include "common/host/buffer.h"
#include "common/host/host.h"
#include "common/limits.h"

namespace dos::host::msdos {

// --- int21.cpp: the system's one door ---------------------------------------

// The registers an INT 21h call takes and gives; DS and ES are the
// program's own segment.
struct registers {
    unsigned short ax, bx, cx, dx, si, di;
    unsigned short flags;  // as the call left them: bit 0 is the carry, set on failure
};
// Makes the call: false when DOS reports a failure (the carry set); ax then
// holds the DOS error code.
bool int21(registers& r);
// A test build's stand-in for the system on some calls: true when it has
// made the call itself, r as DOS would leave it.
bool instead_of_call(registers& r);
// The same, with ah, al and the rest given apart.
bool call(unsigned char ah, unsigned char al, registers& r);
// Where data lies in the program's one segment, as a call takes it in a
// register (DS, and ES, being that segment).
inline unsigned short offset_of(const void* p) {
    return static_cast<unsigned short>(reinterpret_cast<unsigned long>(p));
}

// The version of the running DOS (30h), asked once at start; the
// critical-error handler reads the major one too.
extern "C" unsigned char eol_dos_major;
extern unsigned char dos_minor;
inline bool dos_at_least(unsigned major, unsigned minor) {
    return eol_dos_major > major || (eol_dos_major == major && dos_minor >= minor);
}

// The failure a DOS error code means; a critical error failed by the
// handler (83) is asked of DOS again (59h, 3.0 and later).
failure failure_of(unsigned short error);

// --- slot.cpp: handles --------------------------------------------------------

// A slot: its DOS handle and its one buffer.
struct slot_state : slot_buffer {
    int handle = -1;
    unsigned short info = 0;  // the device information word (4400h)
    bool pending = false;     // the provisional file, until a good close
};

extern slot_state slots[_nfile];

// The device information word's bits.
constexpr unsigned short info_console_in = 0x0001;
constexpr unsigned short info_null = 0x0004;
constexpr unsigned short info_raw = 0x0020;  // no line editing, no Ctrl-C on it
constexpr unsigned short info_device = 0x0080;

// Puts an open DOS handle in the slot, asking what it is.
open_result attach(int slot, int handle);
// Closes a DOS handle: false when DOS reports a failure.
bool close_handle(int handle);
// All n bytes written, as far as the disk takes them: the count, -1 when
// nothing went.
long write_handle(int handle, const void* buffer, unsigned n);

// --- buffer.cpp: the system's side of the buffer (common/host/buffer.h) -----

// --- names.cpp ------------------------------------------------------------------

// A name with * or ?, which DOS would take as a pattern.
bool has_wildcard(const char* name);
// Where the last part of a name starts: after its last \ or /, or after
// its drive ("A:NAME").
const char* last_part(const char* name);
// Is there a file or a device under the name (a folder does not count)?
bool something_under(const char* name);

// --- provisional.cpp --------------------------------------------------------------

// Names the provisional file after its data are on the disk: none, exists,
// lost or denied, as close gives them.  The handle is closed either way.
failure publish(int slot);
// Removes the provisional file, its handle closed first.  Safe in the
// Ctrl-C handler.
void discard_provisional();
// Says on standard output, on a line of its own, a temporary that could
// not be removed.
void say_unremoved();

// Where the run is, for Ctrl-C: before the naming an interrupt removes the
// copy and ends the run; from the naming to the banner it waits.
enum class stage : unsigned char { copying, named, signed_off };
extern volatile stage run_stage;
extern volatile bool break_held;

// --- breaks.cpp -------------------------------------------------------------------

// The program's own Ctrl-C (INT 23h) and critical-error (INT 24h) handlers.
void install_handlers();

// --- exit.cpp -------------------------------------------------------------------

// Removes what must not stay and ends the process (4Ch).
[[noreturn]] void terminate(int status);

}  // namespace dos::host::msdos
