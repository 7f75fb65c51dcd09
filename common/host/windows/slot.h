// Inside the Win32 host: the state of each slot, and the functions its
// files share, declared file by file.  The files call one another in one
// direction only, in the order that sources.cmake beside this declares
// (the shared buffer, common/host/buffer.cpp, among them).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>

#include "common/host/buffer.h"
#include "common/host/host.h"
#include "common/limits.h"

namespace dos::host::windows {

// A slot: its handle and its one buffer.
struct slot_state : slot_buffer {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;       // a console's input or output buffer
    wchar_t high = 0;           // console input: half a character, to come whole
    // Console output: the UTF-8 bytes at the end of a write that begin a
    // character the next write ends.
    unsigned char unfinished[4] = {};
    unsigned char unfinished_count = 0;
    // A provisional file: made under a hidden temporary name and marked for
    // deletion, so that a close of any kind but a good one removes it; the
    // folder it was made in, held open, its own name there and its
    // temporary's.
    bool pending = false;
    HANDLE folder = INVALID_HANDLE_VALUE;
    wchar_t* last = nullptr;
    wchar_t* temporary = nullptr;
};

extern slot_state slots[_nfile];

// Guards making, naming and discarding provisional files, so that the
// console's interrupt, which comes on a thread of its own, sees each
// either not yet made or made and recorded.
extern CRITICAL_SECTION provisional_lock;

// A new file has its name and the banner is not yet out: an interrupt
// meanwhile waits for the sign-off (or the key wait, which comes after it),
// so that it comes either before the naming, and nothing is left, or after
// the banner.
extern volatile LONG named_before_sign_off;
// An interrupt has come: the sign-off leaves the end to it.
extern volatile LONG interrupt_came;

// --- calls.cpp: the calls that may be refused, each made once -----------------

HANDLE open_once(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes);
// GetFinalPathNameByHandleW.
DWORD final_path_once(HANDLE h, wchar_t* into, DWORD size, DWORD how);
// Sets or takes off the deletion mark, with which the file goes when its
// last handle is closed.
bool mark_once(HANDLE h, bool marked);
// Takes the hidden attribute off (true when it was not there).
bool unhide_once(HANDLE h);
// Renames the file to name, relative to the folder root (or absolute, with
// none), replacing nothing.  False with the system's error.
bool rename_once(HANDLE file, HANDLE root, const wchar_t* name);
// Writes the file's data, and the metadata that name it, to the disk.
bool flush_once(HANDLE h);
bool read_console_once(HANDLE h, wchar_t* into, DWORD n, DWORD* got);
bool write_console_once(HANDLE h, const wchar_t* from, DWORD n, DWORD* put);

// --- slot.cpp: handles, names, and the calls retried ----------------------------

// A name in UTF-8 as the system's wide characters, from malloc; nullptr
// when it is not UTF-8 or no memory can be had.
wchar_t* wide_name(const char* name);
// All n bytes written to the slot's handle, retried after a shortfall so
// that the error behind it shows: the count written, -1 when nothing went.
// A console takes them as the characters they are in UTF-8, whatever its
// code page.
long write_handle(slot_state& s, const void* buffer, unsigned n);
failure failure_of(DWORD error);
// What a handle is: a console answers GetConsoleMode.
kind kind_of(HANDLE h, bool* console);
// Puts an open handle in the slot: a folder fails (handle closed).
open_result attach(int slot, HANDLE h);
// The calls that another program may refuse for a moment (a virus scanner
// or an indexer that opens each new file), made again for about a second
// while they are refused so: a sharing or lock violation, and for the
// mark and the rename, whose refusal for a file in use says so, a denial.
HANDLE open_path(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes);
bool set_deletion_mark(HANDLE h, bool marked);
bool rename_handle(HANDLE file, HANDLE root, const wchar_t* name);
// Reads what was typed, as read_console_once; a read that Ctrl-C cut short
// is not the end of the input.
bool read_typed(HANDLE h, wchar_t* into, DWORD n, DWORD* got);

// --- buffer.cpp: the system's side of the buffer (common/host/buffer.h) -------

// --- names.cpp: what is under a name, and which names can be made --------------

// Where the last part of a name starts: after its last separator, or after
// its drive ("C:name").
const wchar_t* last_part(const wchar_t* name);
// Can a file be made under the name as it stands: a colon only after a
// drive's letter (else it names a stream), and a last part that is not
// empty and does not end in a dot or a blank (Win32 would drop them)?
bool system_can_make(const wchar_t* name, const wchar_t* last);
// What is under the name: none when nothing; exists for anything in any
// form, and for a device's name (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1-9 and LPT1-9, also with a superscript 1, 2 or 3, in any case, with
// any extension, dots and blanks at the end dropped); denied for a folder or a link to one; the
// failure that looking gave otherwise.
failure what_is_under(const wchar_t* name);

// --- folder.cpp: the held folder -------------------------------------------------

// Opens the folder that the name's last part is in (no access asked): a
// handle, or INVALID_HANDLE_VALUE and the error.
HANDLE open_folder(const wchar_t* name, const wchar_t* last);
// The held folder's path, with its separator at the end, for a name in it
// (in the \\?\ form, which no length limits): from malloc, with its
// length, or nullptr.
wchar_t* folder_prefix(HANDLE folder, std::size_t* length);
// Is the file, as the system finds it now, named last in the folder?
bool lies_in(HANDLE folder, HANDLE file, const wchar_t* last);
// Renames the file to last in the folder, replacing nothing, and finds it
// there: false with the system's error (ERROR_PATH_NOT_FOUND when it went
// elsewhere).
bool rename_in(HANDLE folder, HANDLE file, const wchar_t* last);
// Takes the hidden attribute off the file named last in the folder.
bool unhide_in(HANDLE folder, HANDLE file, const wchar_t* last);
// Opens what is under last in the folder, a link as itself, with no access
// asked for: a handle to ask what it is, or INVALID_HANDLE_VALUE.
HANDLE open_in(HANDLE folder, const wchar_t* last);
// Are the two handles open on one file: one volume serial number and one
// file ID?
bool same_file(HANDLE a, HANDLE b);

// --- provisional.cpp: the life of a provisional file ------------------------------

// Names a provisional file after its data are on the disk: none, exists,
// lost or denied, as close gives them.
failure publish(slot_state& s);
// Discards a provisional file: its handle is closed, and with it the file
// goes, as it is marked for deletion.  Frees nothing: safe on the
// interrupt's thread.
void discard_provisional(slot_state& s);

// --- terminal.cpp ----------------------------------------------------------------

// Puts the console back as it was found, if single-key mode changed it.
// Safe on the interrupt's thread.
void restore_console();

// --- way_out.cpp: what every way out does ----------------------------------------

// Discards every provisional file and puts the console back.
void way_out();

// --- signals.cpp -------------------------------------------------------------------

// Ctrl-C, Ctrl-Break and the closing of the console take the way out and
// end the program with a status that says so.
void watch_interrupts();

}  // namespace dos::host::windows
