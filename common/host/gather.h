// The bookkeeping of a slot's one buffer, the same on every platform: the
// bytes read and not yet taken, or handed over and not yet written out.
// Each host keeps the fields in its own slot record (buffer, length, next,
// writing, lost, gathers, what) and gives the system's side as two calls:
// read_once(into, ask) reads once into the buffer at into (its first free
// byte, buffer + length), giving the count, 0 at the end, -1 on failure:
// at most ask bytes from a file, and never past the gather (a console that
// turns characters into several bytes may give a few more than ask);
// write_all(from, n) gives the count written, -1 when none.  Nothing here
// talks to the system but to free the buffer.
#pragma once

#include <cstdlib>
#include <cstring>

#include "common/host/host.h"

namespace dos::host::gather {

// The buffer: a gather, and one page past it that holds output handed
// over beyond the gather until it goes, so that output goes out a whole
// gather at a time, at the gather's own offsets in the file.
constexpr unsigned buffer_size = gather_size + page_size;

// Writes out the first n bytes and moves the rest to the front: false when
// any was lost, and then all that was gathered is dropped.
template <class Slot, class Write>
bool write_first(Slot& s, unsigned n, Write write_all) {
    if (write_all(s.buffer, n) != static_cast<long>(n)) {
        s.length = 0;
        s.lost = true;
        return false;
    }
    s.length -= n;
    std::memmove(s.buffer, s.buffer + n, s.length);
    return true;
}

// Writes out all that was gathered: false when any output was ever lost.
template <class Slot, class Write>
bool write_out(Slot& s, Write write_all) {
    if (s.writing && s.length != 0) write_first(s, s.length, write_all);
    return !s.lost;
}

// host::window over a slot whose buffer is there.
template <class Slot, class Read>
long window(Slot& s, unsigned need, unsigned want, const unsigned char** at, Read read_once) {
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
            const unsigned ask = s.gathers ? gather_size - s.length : want - held;
            const long got = read_once(s.buffer + s.length, ask);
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

// host::take.
template <class Slot>
void take(Slot& s, unsigned n) {
    s.next += n;
}

// host::room over a slot whose buffer is there (n at most a page).
template <class Slot, class Write>
unsigned char* room(Slot& s, unsigned n, Write write_all) {
    if (!s.writing) {
        s.writing = true;
        s.length = s.next = 0;
    }
    // Only when the page past the gather is too full does the gather go,
    // whole; what lies beyond it, less than a page, moves to the front.
    if (s.length + n > buffer_size && !write_first(s, gather_size, write_all)) return nullptr;
    return s.buffer + s.length;
}

// host::commit: a file keeps the bytes, any other slot writes them now.
template <class Slot, class Write>
long commit(Slot& s, unsigned n, Write write_all) {
    s.length += n;
    if (s.gathers) return n;
    const long put = write_all(s.buffer, s.length);
    s.length = 0;
    return put;
}

// Before a seek, after the output was written out: the offset to give the
// system, which is past what was read ahead and not taken; the buffer is
// emptied.
template <class Slot>
position seek_offset(Slot& s, position offset, whence from) {
    if (from == whence::current && !s.writing) offset -= static_cast<position>(s.length - s.next);
    s.length = s.next = 0;
    return offset;
}

// Frees the buffer and empties the slot's record of its data.
template <class Slot>
void drop_buffer(Slot& s) {
    std::free(s.buffer);
    s.buffer = nullptr;
    s.length = s.next = 0;
}

}  // namespace dos::host::gather
