// Slots over descriptors: reads and writes retried as the system needs,
// and what a failed call means to the layer above.
#include "common/host/posix/slot.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::host::posix {

slot_state slots[_nfile];

namespace {

// A descriptor someone else left non-blocking answers "not now" to a read;
// wait for it rather than take that for the end or a failure.
bool wait_ready(int fd) {
    int got;
    while ((got = wait_readable(fd, -1)) == 0) {
    }
    return got > 0;
}

bool not_now(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

long read_fd(int fd, void* buffer, unsigned n) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (!not_now(errno) || !wait_ready(fd)) return -1;
    }
}

int wait_readable(int fd, int ms) {
    int got;
    if (fd < FD_SETSIZE) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval limit{};
        limit.tv_sec = ms / 1000;
        limit.tv_usec = ms % 1000 * 1000;
        got = ::select(fd + 1, &set, nullptr, nullptr, ms < 0 ? nullptr : &limit);
    } else {
        pollfd p{fd, POLLIN, 0};
        got = ::poll(&p, 1, ms);
    }
    return got >= 0 ? got : errno == EINTR ? 0 : -1;
}

long write_fd(int fd, const void* buffer, unsigned n) {
    const char* p = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, p + done, n - done);
        if (put > 0) {
            done += static_cast<unsigned>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        break;
    }
    return done == 0 && n != 0 ? -1L : static_cast<long>(done);
}

failure failure_of(int error) {
    switch (error) {
    case ENOENT: return failure::not_found;
    case ENOTDIR: return failure::no_path;
    case EEXIST: return failure::exists;
    case EMFILE:
    case ENFILE: return failure::no_slot;
    default: return failure::denied;
    }
}

kind kind_of(mode_t mode) {
    if (S_ISCHR(mode)) return kind::device;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return kind::pipe;
    return kind::file;
}

open_result attach(int slot, int fd) {
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || S_ISDIR(st.st_mode)) {
        const failure why = known ? failure::denied : failure_of(errno);
        ::close(fd);
        return {why, kind::file, false};
    }
    // Opened without blocking; reads and writes block as usual from here.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    slot_state& s = slots[slot];
    s = slot_state{};
    s.fd = fd;
    s.what = kind_of(st.st_mode);
    s.await_writer = S_ISFIFO(st.st_mode);
    return {failure::none, s.what, (st.st_mode & S_IWUSR) == 0};
}

}  // namespace dos::host::posix
