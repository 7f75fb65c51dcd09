// The one buffer of a slot: refilled as reads need it, emptied a whole
// gather at a time as writes fill it.
#include "common/host/posix/slot.h"

#include "common/host/gather.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

namespace {

// The buffer at its first use: false when no memory can be had.
bool has_buffer(slot_state& s) {
    if (s.buffer == nullptr)
        s.buffer = static_cast<unsigned char*>(std::aligned_alloc(page_size, gather::buffer_size));
    return s.buffer != nullptr;
}

// A file being made gets its written pages on their way to the disk,
// never waited for, so that the sync before it is named has little left
// to do.  A start for every gather cost more kernel time than it saved:
// one comes only once this much has been written since the last.
#ifndef EOL_WRITE_BACK_MIB
#define EOL_WRITE_BACK_MIB 4
#endif
constexpr long long write_back_window = static_cast<long long>(EOL_WRITE_BACK_MIB) << 20;

void start_write_back(slot_state& s) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE) && defined(_GNU_SOURCE)
    if (!s.pending || s.written - s.started < write_back_window) return;
    ::sync_file_range(s.fd, s.started, s.written - s.started, SYNC_FILE_RANGE_WRITE);
    s.started = s.written;
#else
    (void)s;
    (void)write_back_window;
#endif
}

long write_all(slot_state& s, const unsigned char* from, unsigned n) {
    const long put = write_fd(s.fd, from, n);
    if (put == static_cast<long>(n)) {
        s.written += n;
        start_write_back(s);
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

void drop_buffer(slot_state& s) { gather::drop_buffer(s); }

}  // namespace posix

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.fd < 0 || s.writing || !has_buffer(s)) return -1;
    return gather::window(s, need, want, at, [&s](unsigned char* into, unsigned ask) {
        if (s.await_writer) wait_for_writer(s);
        return read_fd(s.fd, into, ask);
    });
}

void take(int slot, unsigned n) { gather::take(slots[slot], n); }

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
    offset = gather::seek_offset(s, offset, from);
    const int how = from == whence::set ? SEEK_SET : from == whence::current ? SEEK_CUR : SEEK_END;
    // off_t is 64 bits wide here (_FILE_OFFSET_BITS=64 on 32-bit systems).
    static_assert(sizeof(off_t) >= sizeof(position), "file positions past 2 GiB");
    const off_t got = ::lseek(s.fd, static_cast<off_t>(offset), how);
    return got < 0 ? -1 : static_cast<position>(got);
}

int truncate(int slot) { return ::ftruncate(slots[slot].fd, 0) == 0 ? 0 : -1; }

}  // namespace dos::host
