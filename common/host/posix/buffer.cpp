// The system's side of a slot's buffer: its memory, one read, a write of
// all, the position, and the write-back of a file being made.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

namespace {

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

// A FIFO opened without a writer reads as ended until one comes.
void wait_for_writer(slot_state& s) {
    pollfd p{s.fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    s.await_writer = false;
}

}  // namespace

namespace system {

slot_buffer* buffer_of(int slot) { return slots[slot].fd < 0 ? nullptr : &slots[slot]; }

// Page-aligned, as the system moves whole pages best.
unsigned char* take_memory(unsigned size) {
    return static_cast<unsigned char*>(std::aligned_alloc(page_size, size));
}

void give_memory(unsigned char* memory) { std::free(memory); }

long read_once(int slot, unsigned char* into, unsigned ask, unsigned) {
    slot_state& s = slots[slot];
    if (s.await_writer) wait_for_writer(s);
    return read_fd(s.fd, into, ask);
}

long write_all(int slot, const unsigned char* from, unsigned n) {
    slot_state& s = slots[slot];
    const long put = write_fd(s.fd, from, n);
    if (put == static_cast<long>(n)) {
        s.written += n;
        start_write_back(s);
    }
    return put;
}

position move_position(int slot, position offset, whence from) {
    const int how = from == whence::set ? SEEK_SET : from == whence::current ? SEEK_CUR : SEEK_END;
    // off_t is 64 bits wide here (_FILE_OFFSET_BITS=64 on 32-bit systems).
    static_assert(sizeof(off_t) >= sizeof(position), "file positions past 2 GiB");
    const off_t got = ::lseek(slots[slot].fd, static_cast<off_t>(offset), how);
    return got < 0 ? -1 : static_cast<position>(got);
}

}  // namespace system

int truncate(int slot) { return ::ftruncate(slots[slot].fd, 0) == 0 ? 0 : -1; }

}  // namespace dos::host
