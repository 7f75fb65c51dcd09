// The one buffer of a slot: refilled as reads need it, emptied in whole
// pages as writes fill it.  A console's input comes as wide characters and
// is held as UTF-8.
#include "common/host/windows/slot.h"

#include <cstdlib>
#include <cstring>

namespace dos::host {

using namespace windows;

namespace {

bool has_buffer(slot_state& s) {
    if (s.buffer == nullptr)
        s.buffer = static_cast<unsigned char*>(std::malloc(gather_size));
    return s.buffer != nullptr;
}

// Writes out the first n bytes and moves the rest to the front: false when
// any was lost, and then all that was gathered is dropped.
bool write_first(slot_state& s, unsigned n) {
    if (write_handle(s.handle, s.buffer, n) != static_cast<long>(n)) {
        s.length = 0;
        s.lost = true;
        return false;
    }
    s.length -= n;
    std::memmove(s.buffer, s.buffer + n, s.length);
    return true;
}

// A typed character takes up to three bytes of UTF-8, a pair of halves four.
constexpr unsigned utf8_per_wide = 3;

// Reads what was typed as wide characters and keeps it as UTF-8.  A half
// character at the end waits for its other half.
long read_console(slot_state& s, unsigned ask) {
    wchar_t wide[1024];
    unsigned room = ask / utf8_per_wide;
    if (room < 2) room = 2;
    if (room > sizeof wide / sizeof wide[0]) room = sizeof wide / sizeof wide[0];
    DWORD start = 0;
    if (s.high != 0) {
        wide[start++] = s.high;
        s.high = 0;
    }
    DWORD got = 0;
    if (!::ReadConsoleW(s.handle, wide + start, room - start, &got, nullptr)) return -1;
    got += start;
    if (got != 0 && wide[got - 1] >= 0xD800 && wide[got - 1] < 0xDC00) s.high = wide[--got];
    if (got == 0) return start != 0 || s.high != 0 ? read_console(s, ask) : 0;
    const int room_bytes = static_cast<int>(gather_size - s.length);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(got),
                                        reinterpret_cast<char*>(s.buffer + s.length),
                                        room_bytes, nullptr, nullptr);
    return n > 0 ? n : -1;
}

}  // namespace

namespace windows {

bool write_out(slot_state& s) {
    if (s.writing && s.length != 0) write_first(s, s.length);
    return !s.lost;
}

void drop_buffer(slot_state& s) {
    std::free(s.buffer);
    s.buffer = nullptr;
    s.length = s.next = 0;
}

long read_more(slot_state& s, unsigned ask) {
    if (s.console) return read_console(s, ask);
    DWORD got = 0;
    if (::ReadFile(s.handle, s.buffer + s.length, ask, &got, nullptr)) return got;
    // The other end of a pipe gone: the end of the data.
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace windows

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE || s.writing || !has_buffer(s)) return -1;
    if (need > gather_size) need = gather_size;
    if (want < need) want = need;
    if (want > gather_size) want = gather_size;
    unsigned held = s.length - s.next;
    // A file is read up to what is wanted, as its reads never wait; any
    // other slot only when it holds less than is needed, and once.
    const unsigned target = s.what == kind::file ? want : need;
    if (held < target) {
        std::memmove(s.buffer, s.buffer + s.next, held);
        s.next = 0;
        s.length = held;
        do {
            unsigned ask = s.gathers ? gather_size - s.length : want - held;
            if (ask > gather_size - s.length) ask = gather_size - s.length;
            const long got = read_more(s, ask);
            if (got < 0) {
                if (held < need) return -1;
                break;  // what came before the failure is given first
            }
            if (got == 0) break;
            s.length += static_cast<unsigned>(got);
            held += static_cast<unsigned>(got);
        } while (s.what == kind::file && held < target);
    }
    *at = s.buffer + s.next;
    return held;
}

void take(int slot, unsigned n) { slots[slot].next += n; }

unsigned char* room(int slot, unsigned n) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!has_buffer(s)) {
        s.lost = true;  // what the caller hands over has nowhere to go
        return nullptr;
    }
    if (!s.writing) {
        s.writing = true;
        s.length = s.next = 0;
    }
    // Whole pages go out; less than a page stays for the next.
    if (s.length + n > gather_size && !write_first(s, s.length & ~(page_size - 1)))
        return nullptr;
    return s.buffer + s.length;
}

long commit(int slot, unsigned n) {
    slot_state& s = slots[slot];
    s.length += n;
    if (s.gathers) return n;
    // The console gets the bytes as they are: WriteFile, not the console's
    // own text calls, so CR LF stays CR LF.
    long put = write_handle(s.handle, s.buffer, s.length);
    s.length = 0;
    return put;
}

long seek(int slot, long offset, whence from) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE || !write_out(s)) return -1;
    // Read from the system but not yet taken.
    const long ahead = s.writing ? 0 : static_cast<long>(s.length - s.next);
    s.length = s.next = 0;
    DWORD how = FILE_BEGIN;
    if (from == whence::current) {
        how = FILE_CURRENT;
        offset -= ahead;
    } else if (from == whence::end) {
        how = FILE_END;
    }
    if (s.what != kind::file) return -1;
    LARGE_INTEGER distance, got;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(s.handle, distance, &got, how) || got.QuadPart > 0x7fffffffLL)
        return -1;
    return static_cast<long>(got.QuadPart);
}

int truncate(int slot) {
    slot_state& s = slots[slot];
    LARGE_INTEGER here{}, start{};
    // The position stays where it was, as a truncation in place leaves it.
    if (!::SetFilePointerEx(s.handle, start, &here, FILE_CURRENT) ||
        !::SetFilePointerEx(s.handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(s.handle))
        return -1;
    return ::SetFilePointerEx(s.handle, here, nullptr, FILE_BEGIN) ? 0 : -1;
}

}  // namespace dos::host
