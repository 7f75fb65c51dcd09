// The system's side of a slot's buffer: its memory, one read, a write of
// all, the position, and the write-back of a file being made.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE) && defined(_GNU_SOURCE)
#define EOL_WRITE_BACK_HELPER 1
#endif

#if EOL_WRITE_BACK_HELPER
// The start is made by a helper thread: the file system's write-out then
// runs on another core while the copy goes on, where inline it took a
// tenth of the run.  The helper is given only ranges already written; it
// never touches the data, and a write-back error still shows at the data
// sync, as it did inline.  It has every signal blocked, so that they all
// come to the program's own thread, and a small stack; one file at a time
// has it, from its first window to its write-out.  Where it cannot be
// started the start is made inline.
struct write_back_helper {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_t thread{};
    int fd = -1;               // the file it serves, while it runs
    long long from = 0;        // the range not yet started, under the lock
    long long to = 0;
    bool stop = false;
};
write_back_helper helper;

constexpr std::size_t helper_stack = 64 << 10;

void* start_write_backs(void*) {
    // The signals the C library keeps for itself too, which the mask it was
    // started with cannot hold: one would otherwise run the handler here.
    (void)block_watched_signals();
    pthread_mutex_lock(&helper.lock);
    for (;;) {
        while (helper.from == helper.to && !helper.stop) pthread_cond_wait(&helper.wake, &helper.lock);
        if (helper.stop) break;  // the data sync does the rest
        const long long from = helper.from;
        const long long to = helper.to;
        helper.from = to;
        pthread_mutex_unlock(&helper.lock);
        ::sync_file_range(helper.fd, from, to - from, SYNC_FILE_RANGE_WRITE);
        pthread_mutex_lock(&helper.lock);
    }
    pthread_mutex_unlock(&helper.lock);
    return nullptr;
}

bool start_helper(int fd, long long from) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, helper_stack);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);  // the thread starts with this mask
    helper.fd = fd;
    helper.from = helper.to = from;
    helper.stop = false;
    const bool started = pthread_create(&helper.thread, &attr, start_write_backs, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (!started) helper.fd = -1;
    return started;
}

// Hands [from, to) of the file to the helper: false when it cannot take it.
bool hand_over(int fd, long long from, long long to) {
    if (helper.fd < 0 && !start_helper(fd, from)) return false;
    if (helper.fd != fd) return false;  // another file's
    pthread_mutex_lock(&helper.lock);
    helper.to = to;
    pthread_cond_signal(&helper.wake);
    pthread_mutex_unlock(&helper.lock);
    return true;
}

void start_write_back(slot_state& s) {
    if (!s.pending || s.written - s.started < write_back_window) return;
    if (!hand_over(s.fd, s.started, s.written))
        ::sync_file_range(s.fd, s.started, s.written - s.started, SYNC_FILE_RANGE_WRITE);
    s.started = s.written;
}
#else
void start_write_back(slot_state&) { (void)write_back_window; }
#endif

// A FIFO opened without a writer reads as ended until one comes.
void wait_for_writer(slot_state& s) {
    pollfd p{s.fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    s.await_writer = false;
}

}  // namespace

namespace posix {

#if EOL_WRITE_BACK_HELPER
void end_write_back(const slot_state& s) {
    if (helper.fd < 0 || helper.fd != s.fd) return;
    pthread_mutex_lock(&helper.lock);
    helper.stop = true;
    pthread_cond_signal(&helper.wake);
    pthread_mutex_unlock(&helper.lock);
    pthread_join(helper.thread, nullptr);
    helper.fd = -1;
}
#else
void end_write_back(const slot_state&) {}
#endif

}  // namespace posix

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
