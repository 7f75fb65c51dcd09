// The one buffer of a slot: refilled as reads need it, emptied in whole
// pages as writes fill it.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

namespace {

// The buffer at its first use: false when no memory can be had.
bool has_buffer(slot_state& s) {
    if (s.buffer == nullptr)
        s.buffer = static_cast<unsigned char*>(std::aligned_alloc(page_size, gather_size));
    return s.buffer != nullptr;
}

// A file being made gets its written pages on their way to the disk at
// once, so that the sync before it is named has little left to wait for.
void start_write_back(const slot_state& s, unsigned n) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE) && defined(_GNU_SOURCE)
    if (s.pending != provisional::none)
        ::sync_file_range(s.fd, s.written, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)s;
    (void)n;
#endif
}

// Writes out the first n bytes and moves the rest to the front: false when
// any was lost, and then all that was gathered is dropped.
bool write_first(slot_state& s, unsigned n) {
    if (write_fd(s.fd, s.buffer, n) != static_cast<long>(n)) {
        s.length = 0;
        s.lost = true;
        return false;
    }
    start_write_back(s, n);
    s.written += n;
    s.length -= n;
    std::memmove(s.buffer, s.buffer + n, s.length);
    return true;
}

// A FIFO opened without a writer reads as ended until one comes.
void wait_for_writer(slot_state& s) {
    pollfd p{s.fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    s.await_writer = false;
}

}  // namespace

namespace posix {

bool write_out(slot_state& s) {
    if (s.writing && s.length != 0) write_first(s, s.length);
    return !s.lost;
}

void drop_buffer(slot_state& s) {
    std::free(s.buffer);
    s.buffer = nullptr;
    s.length = s.next = 0;
}

}  // namespace posix

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.fd < 0 || s.writing || !has_buffer(s)) return -1;
    if (need > gather_size) need = gather_size;
    if (want < need) want = need;
    if (want > gather_size) want = gather_size;
    unsigned held = s.length - s.next;
    // A file is read up to what is wanted, as its reads never wait; any
    // other slot only when it holds less than is needed, and once.
    const unsigned target = s.what == kind::file ? want : need;
    if (held < target) {
        if (s.await_writer) wait_for_writer(s);
        std::memmove(s.buffer, s.buffer + s.next, held);
        s.next = 0;
        s.length = held;
        do {
            const unsigned ask = s.gathers ? gather_size - s.length : want - held;
            const long got = read_fd(s.fd, s.buffer + s.length, ask);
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
    if (s.fd < 0) return nullptr;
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
    long put = write_fd(s.fd, s.buffer, s.length);
    s.length = 0;
    return put;
}

long seek(int slot, long offset, whence from) {
    slot_state& s = slots[slot];
    if (s.fd < 0 || !write_out(s)) return -1;
    // Read from the system but not yet taken.
    const long ahead = s.writing ? 0 : static_cast<long>(s.length - s.next);
    s.length = s.next = 0;
    int how = SEEK_SET;
    if (from == whence::current) {
        how = SEEK_CUR;
        offset -= ahead;
    } else if (from == whence::end) {
        how = SEEK_END;
    }
    off_t got = ::lseek(s.fd, offset, how);
    return got < 0 ? -1 : static_cast<long>(got);
}

int truncate(int slot) { return ::ftruncate(slots[slot].fd, 0) == 0 ? 0 : -1; }

}  // namespace dos::host
