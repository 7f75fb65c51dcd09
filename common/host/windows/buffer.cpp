// The one buffer of a slot: refilled as reads need it, emptied a whole
// gather at a time as writes fill it.  A console's input comes as wide
// characters and is held as UTF-8.
#include "common/host/windows/slot.h"

#include "common/host/gather.h"

#include <cstdlib>

namespace dos::host {

using namespace windows;

namespace {

bool has_buffer(slot_state& s) {
    if (s.buffer == nullptr)
        s.buffer = static_cast<unsigned char*>(std::malloc(gather::buffer_size));
    return s.buffer != nullptr;
}

auto writer(slot_state& s) {
    return [&s](const unsigned char* from, unsigned n) { return write_handle(s.handle, from, n); };
}

// A typed character takes up to three bytes of UTF-8, a pair of halves four.
constexpr unsigned utf8_per_wide = 3;

// Reads what was typed as wide characters and keeps it as UTF-8 at into,
// up to the end of the gather.  A half character at the end waits for its
// other half.
long read_console(slot_state& s, unsigned char* into, unsigned ask) {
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
    if (got == 0) return start != 0 || s.high != 0 ? read_console(s, into, ask) : 0;
    const int room_bytes = static_cast<int>(s.buffer + gather_size - into);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(got),
                                        reinterpret_cast<char*>(into), room_bytes, nullptr,
                                        nullptr);
    return n > 0 ? n : -1;
}

// Reads once at into: the count, 0 at the end of the data, -1 on failure.
long read_more(slot_state& s, unsigned char* into, unsigned ask) {
    if (s.console) return read_console(s, into, ask);
    DWORD got = 0;
    if (::ReadFile(s.handle, into, ask, &got, nullptr)) return got;
    // The other end of a pipe gone: the end of the data.
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

namespace windows {

bool write_out(slot_state& s) { return gather::write_out(s, writer(s)); }

void drop_buffer(slot_state& s) { gather::drop_buffer(s); }

}  // namespace windows

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE || s.writing || !has_buffer(s)) return -1;
    return gather::window(s, need, want, at, [&s](unsigned char* into, unsigned ask) {
        return read_more(s, into, ask);
    });
}

void take(int slot, unsigned n) { gather::take(slots[slot], n); }

unsigned char* room(int slot, unsigned n) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!has_buffer(s)) {
        s.lost = true;  // what the caller hands over has nowhere to go
        return nullptr;
    }
    return gather::room(s, n, writer(s));
}

// The console gets the characters as they are, CR LF as CR LF.
long commit(int slot, unsigned n) { return gather::commit(slots[slot], n, writer(slots[slot])); }

position seek(int slot, position offset, whence from) {
    slot_state& s = slots[slot];
    if (s.handle == INVALID_HANDLE_VALUE || !write_out(s)) return -1;
    offset = gather::seek_offset(s, offset, from);
    if (s.what != kind::file) return -1;
    const DWORD how = from == whence::set       ? FILE_BEGIN
                      : from == whence::current ? FILE_CURRENT
                                                : FILE_END;
    LARGE_INTEGER distance, got;
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(s.handle, distance, &got, how)) return -1;
    return got.QuadPart;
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
