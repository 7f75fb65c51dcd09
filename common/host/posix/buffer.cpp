// The one buffer of a slot: refilled as reads need it, emptied in whole
// pages as writes fill it.
#include "common/host/posix/slot.h"

#include "common/host/gather.h"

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
    if (s.pending)
        ::sync_file_range(s.fd, s.written, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)s;
    (void)n;
#endif
}

// Writes all n bytes out; a file being made gets them on their way to
// the disk at once.
long write_all(slot_state& s, const unsigned char* from, unsigned n) {
    const long put = write_fd(s.fd, from, n);
    if (put == static_cast<long>(n)) {
        start_write_back(s, n);
        s.written += n;
    }
    return put;
}

auto writer(slot_state& s) {
    return [&s](const unsigned char* from, unsigned n) { return write_all(s, from, n); };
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

bool write_out(slot_state& s) { return gather::write_out(s, writer(s)); }

void drop_buffer(slot_state& s) {
    std::free(s.buffer);
    s.buffer = nullptr;
    s.length = s.next = 0;
}

}  // namespace posix

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.fd < 0 || s.writing || !has_buffer(s)) return -1;
    return gather::window(s, need, want, at, [&s](unsigned char* into, unsigned ask) {
        if (s.await_writer) wait_for_writer(s);
        return read_fd(s.fd, into, ask);
    });
}

void take(int slot, unsigned n) { slots[slot].next += n; }

unsigned char* room(int slot, unsigned n) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return nullptr;
    if (!has_buffer(s)) {
        s.lost = true;  // what the caller hands over has nowhere to go
        return nullptr;
    }
    return gather::room(s, n, writer(s));
}

long commit(int slot, unsigned n) { return gather::commit(slots[slot], n, writer(slots[slot])); }

position seek(int slot, position offset, whence from) {
    slot_state& s = slots[slot];
    if (s.fd < 0 || !write_out(s)) return -1;
    const long ahead = gather::drop_read_ahead(s);
    int how = SEEK_SET;
    if (from == whence::current) {
        how = SEEK_CUR;
        offset -= ahead;
    } else if (from == whence::end) {
        how = SEEK_END;
    }
    // off_t is 64 bits wide here (_FILE_OFFSET_BITS=64 on 32-bit systems).
    static_assert(sizeof(off_t) >= sizeof(position), "file positions past 2 GiB");
    const off_t got = ::lseek(s.fd, static_cast<off_t>(offset), how);
    return got < 0 ? -1 : static_cast<position>(got);
}

int truncate(int slot) { return ::ftruncate(slots[slot].fd, 0) == 0 ? 0 : -1; }

}  // namespace dos::host
