// The one buffer of a slot, the same on every host: refilled as reads need
// it, emptied a whole gather at a time as writes fill it.  Nothing here
// talks to the system; the host's system side does (buffer.h).
#include "common/host/buffer.h"

#include <cstring>

namespace dos::host {

namespace {

// The standard handles' buffers: a message or a typed name needs no memory
// from the system, which may have none left to give.
alignas(64) unsigned char standard_buffers[first_file_handle][page_size];

bool is_standard(const unsigned char* memory) {
    for (const auto& standard : standard_buffers)
        if (memory == standard) return true;
    return false;
}

// Only a file opened by name goes in whole gathers: the standard handles
// are shared with whoever started the program, and have a page each.
bool gathers(int slot, const slot_buffer& s) {
    return slot >= first_file_handle && s.what == kind::file;
}

// The buffer at its first use: false when no memory can be had.
bool has_buffer(int slot, slot_buffer& s) {
    if (s.buffer == nullptr)
        s.buffer = slot < first_file_handle ? standard_buffers[slot]
                                         : system::take_memory(buffer_size);
    return s.buffer != nullptr;
}

// Writes out the first n bytes and moves the rest to the front: false when
// any was lost, and then all that was gathered is dropped.
bool write_first(int slot, slot_buffer& s, unsigned n) {
    if (system::write_all(slot, s.buffer, n) != static_cast<long>(n)) {
        s.length = 0;
        s.lost = true;
        return false;
    }
    s.length -= n;
    std::memmove(s.buffer, s.buffer + n, s.length);
    return true;
}

}  // namespace

bool write_out(int slot) {
    slot_buffer* s = system::buffer_of(slot);
    if (s == nullptr) return false;
    if (s->writing && s->length != 0) write_first(slot, *s, s->length);
    return !s->lost;
}

void drop_buffer(slot_buffer& s) {
    if (!is_standard(s.buffer)) system::give_memory(s.buffer);
    s.buffer = nullptr;
    s.length = s.next = 0;
}

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_buffer* found = system::buffer_of(slot);
    if (found == nullptr || found->writing || !has_buffer(slot, *found)) return -1;
    slot_buffer& s = *found;
    const unsigned most = window_most(slot);
    if (need > most) need = most;
    if (want < need) want = need;
    if (want > most) want = most;
    unsigned held = s.length - s.next;
    // A file is read up to what is wanted, as its reads never wait; any
    // other slot only when it holds less than is needed, and once.
    const unsigned target = s.what == kind::file ? want : need;
    if (held < target) {
        std::memmove(s.buffer, s.buffer + s.next, held);
        s.next = 0;
        s.length = held;
        do {
            const unsigned ask = gathers(slot, s) ? most - s.length : want - held;
            const long got = system::read_once(slot, s.buffer + s.length, ask, most - s.length);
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

void take(int slot, unsigned n) { system::buffer_of(slot)->next += n; }

unsigned char* room(int slot, unsigned n) {
    slot_buffer* found = system::buffer_of(slot);
    if (found == nullptr) return nullptr;
    slot_buffer& s = *found;
    if (!has_buffer(slot, s)) {
        s.lost = true;  // what the caller hands over has nowhere to go
        return nullptr;
    }
    if (!s.writing) {
        s.writing = true;
        s.length = s.next = 0;
    }
    // Only when the page past the gather is too full does the gather go,
    // whole; what lies beyond it, less than a page, moves to the front.
    // Any other slot writes out at each commit, and so starts empty.
    if (s.length + n > buffer_size && !write_first(slot, s, gather_size)) return nullptr;
    return s.buffer + s.length;
}

// A file keeps the bytes; any other slot writes them now.
long commit(int slot, unsigned n) {
    slot_buffer* found = system::buffer_of(slot);
    if (found == nullptr) return -1;
    slot_buffer& s = *found;
    s.length += n;
    if (gathers(slot, s)) return n;
    const long put = system::write_all(slot, s.buffer, s.length);
    s.length = 0;
    return put;
}

// The system is given an offset past what was read ahead and not taken.
position seek(int slot, position offset, whence from) {
    slot_buffer* s = system::buffer_of(slot);
    if (s == nullptr || !write_out(slot)) return -1;
    if (from == whence::current && !s->writing) offset -= static_cast<position>(s->length - s->next);
    s->length = s->next = 0;
    return system::move_position(slot, offset, from);
}

}  // namespace dos::host
