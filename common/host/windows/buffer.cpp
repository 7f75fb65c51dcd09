// The system's side of a slot's buffer: its memory, one read, a write of
// all, the position.  A console's input comes as wide characters and is
// held as UTF-8.
#include "common/host/windows/slot.h"

#include <cstdlib>

namespace dos::host {

using namespace windows;

namespace {

// A typed character takes up to three bytes of UTF-8, a pair of halves four.
constexpr unsigned utf8_per_wide = 3;

// Reads what was typed as wide characters and keeps it as UTF-8 at into,
// within room bytes.  A half character at the end waits for its other half.
long read_console(slot_state& s, unsigned char* into, unsigned ask, unsigned room_bytes) {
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
    if (!read_typed(s.handle, wide + start, room - start, &got)) return -1;
    got += start;
    if (got != 0 && wide[got - 1] >= 0xD800 && wide[got - 1] < 0xDC00) s.high = wide[--got];
    if (got == 0) return start != 0 || s.high != 0 ? read_console(s, into, ask, room_bytes) : 0;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(got),
                                        reinterpret_cast<char*>(into),
                                        static_cast<int>(room_bytes), nullptr, nullptr);
    return n > 0 ? n : -1;
}

// Reads once at into: the count, 0 at the end of the data, -1 on failure.
long read_more(slot_state& s, unsigned char* into, unsigned ask, unsigned room) {
    if (s.console) return read_console(s, into, ask, room);
    DWORD got = 0;
    if (::ReadFile(s.handle, into, ask, &got, nullptr)) return got;
    // The other end of a pipe gone: the end of the data.
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

namespace system {

slot_buffer* buffer_of(int slot) {
    return slots[slot].handle == INVALID_HANDLE_VALUE ? nullptr : &slots[slot];
}

unsigned char* take_memory(unsigned size) { return static_cast<unsigned char*>(std::malloc(size)); }

void give_memory(unsigned char* memory) { std::free(memory); }

long read_once(int slot, unsigned char* into, unsigned ask, unsigned room) {
    return read_more(slots[slot], into, ask, room);
}

// The console gets the characters as they are, CR LF as CR LF.
long write_all(int slot, const unsigned char* from, unsigned n) {
    return write_handle(slots[slot], from, n);
}

position move_position(int slot, position offset, whence from) {
    slot_state& s = slots[slot];
    if (s.what != kind::file) return -1;
    const DWORD how = from == whence::set       ? FILE_BEGIN
                      : from == whence::current ? FILE_CURRENT
                                                : FILE_END;
    LARGE_INTEGER distance, got;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(s.handle, distance, &got, how)) return -1;
    return got.QuadPart;
}

}  // namespace system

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
