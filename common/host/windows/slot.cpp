// Slots over handles: writes retried as the system needs, names in the
// system's wide characters, what a failed call means to the layer above,
// and the calls that are made again while another program holds the file
// for a moment, or Ctrl-C cut them short.
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cstring>

namespace dos::host::windows {

slot_state slots[_nfile];
CRITICAL_SECTION provisional_lock;
volatile LONG named_before_sign_off = 0;
volatile LONG interrupt_came = 0;

namespace {

// A call refused for a file in use is made again after 1, 2, 4 ... 512 ms:
// about a second in all.
constexpr unsigned brief_hold_attempts = 10;

// Is the refusal one that another program's brief hold of the file explains?
// Then waits before the next attempt, as long as the time allowed lasts.
bool held_briefly(bool denial_too, unsigned* attempt) {
    const DWORD error = ::GetLastError();
    const bool in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                        (denial_too && error == ERROR_ACCESS_DENIED);
    if (!in_use || *attempt >= brief_hold_attempts) return false;
    ::Sleep(1u << (*attempt)++);
    return true;
}

// How long a read that Ctrl-C cut short waits for the interrupt's thread.
constexpr DWORD interrupt_wait_ms = 10;

// How many of the n bytes at p, at their end, begin a character that they
// do not end.
unsigned unfinished_tail(const unsigned char* p, unsigned n) {
    for (unsigned back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = p[n - back];
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its start is before it
        const unsigned length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// The console counts what it writes in characters, which on some systems
// WriteFile reports as the count of bytes: the bytes are turned into wide
// characters here, and every one of them is written.  Bytes that begin a
// character the write does not end wait in the slot for the next write.
long write_console(slot_state& s, const unsigned char* p, unsigned n) {
    constexpr unsigned chunk = 1024;
    unsigned done = 0;
    while (done < n) {
        unsigned char bytes[chunk + sizeof s.unfinished];
        unsigned have = s.unfinished_count;
        std::memcpy(bytes, s.unfinished, have);
        s.unfinished_count = 0;
        const unsigned take = n - done < chunk ? n - done : chunk;
        std::memcpy(bytes + have, p + done, take);
        have += take;
        const unsigned whole = have - unfinished_tail(bytes, have);
        wchar_t wide[chunk + sizeof s.unfinished];
        const int count = whole == 0 ? 0
                                     : ::MultiByteToWideChar(CP_UTF8, 0,
                                                             reinterpret_cast<char*>(bytes),
                                                             static_cast<int>(whole), wide,
                                                             static_cast<int>(sizeof wide / sizeof *wide));
        if (whole != 0 && count <= 0) break;
        DWORD sent = 0;
        while (sent < static_cast<DWORD>(count)) {
            DWORD put = 0;
            if (!write_console_once(s.handle, wide + sent, static_cast<DWORD>(count) - sent, &put) || put == 0)
                return done == 0 ? -1L : static_cast<long>(done);
            sent += put;
        }
        s.unfinished_count = static_cast<unsigned char>(have - whole);
        std::memcpy(s.unfinished, bytes + whole, s.unfinished_count);
        done += take;
    }
    return done == 0 && n != 0 ? -1L : static_cast<long>(done);
}

}  // namespace

wchar_t* wide_name(const char* name) {
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<unsigned>(n)));
    if (wide != nullptr && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, n) != n) {
        std::free(wide);
        wide = nullptr;
    }
    return wide;
}

long write_handle(slot_state& s, const void* buffer, unsigned n) {
    const char* p = static_cast<const char*>(buffer);
    if (s.console) return write_console(s, reinterpret_cast<const unsigned char*>(p), n);
    unsigned done = 0;
    while (done < n) {
        DWORD put = 0;
        if (!::WriteFile(s.handle, p + done, n - done, &put, nullptr) || put == 0) break;
        done += put;
    }
    return done == 0 && n != 0 ? -1L : static_cast<long>(done);
}

failure failure_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return failure::not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return failure::no_path;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return failure::exists;
    case ERROR_TOO_MANY_OPEN_FILES: return failure::no_slot;
    default: return failure::denied;
    }
}

kind kind_of(HANDLE h, bool* console) {
    DWORD mode;
    *console = false;
    switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR:
        // The null device is a character device too; only a console has a mode.
        *console = ::GetConsoleMode(h, &mode) != 0;
        return kind::device;
    case FILE_TYPE_PIPE: return kind::pipe;
    default: return kind::file;
    }
}

open_result attach(int slot, HANDLE h) {
    bool console;
    const kind what = kind_of(h, &console);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = what == kind::file && ::GetFileInformationByHandle(h, &info);
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return {failure::denied, kind::file, false};
    }
    slot_state& s = slots[slot];
    s = slot_state{};
    s.handle = h;
    s.what = what;
    s.console = console;
    return {failure::none, what, known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)};
}

HANDLE open_path(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                 DWORD attributes) {
    unsigned attempt = 0;
    HANDLE h;
    while ((h = open_once(path, access, share, disposition, attributes)) == INVALID_HANDLE_VALUE &&
           held_briefly(false, &attempt)) {
    }
    return h;
}

bool set_deletion_mark(HANDLE h, bool marked) {
    unsigned attempt = 0;
    bool done;
    while (!(done = mark_once(h, marked)) && held_briefly(true, &attempt)) {
    }
    return done;
}

bool rename_handle(HANDLE file, HANDLE root, const wchar_t* name) {
    unsigned attempt = 0;
    bool done;
    while (!(done = rename_once(file, root, name)) && held_briefly(true, &attempt)) {
    }
    return done;
}

bool read_typed(HANDLE h, wchar_t* into, DWORD n, DWORD* got) {
    for (;;) {
        *got = 0;
        const bool read = read_console_once(h, into, n, got);
        // Ctrl-C and Ctrl-Break end a read with nothing read: the
        // interrupt's own thread ends the program meanwhile.
        if ((read && *got != 0) || ::GetLastError() != ERROR_OPERATION_ABORTED) return read;
        ::Sleep(interrupt_wait_ms);
    }
}

}  // namespace dos::host::windows
