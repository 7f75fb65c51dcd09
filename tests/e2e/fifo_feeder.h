// A FIFO fed from a thread, as a slow or endless writer would, and the
// limits a copy may be started under: shared by the tests that cut a copy
// short.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace e2e {

inline const bytes line = "line of text\r\n";

// The first n bytes a feeder writes: lines, the last cut short.
inline bytes fed_text(std::size_t n) {
    bytes fed;
    while (fed.size() < n) fed += line;
    fed.resize(n);
    return fed;
}

// Feeds a FIFO from a thread, as a slow or endless writer would: it writes
// what it has been given leave to write, then holds the FIFO open until
// closed, or writes on without end.  Every wait is bounded.
class fifo_feeder {
public:
    explicit fifo_feeder(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
        thread_ = std::thread([this] { run(); });
    }
    ~fifo_feeder() {
        stop_ = true;
        thread_.join();
    }
    void allow(std::uint64_t n) { budget_ += n; }
    void endless() { budget_ = UINT64_MAX / 2; }
    void close_writer() { stop_ = true; }
    // Waits until at least n bytes went into the FIFO.
    bool fed(std::uint64_t n,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        return eventually([&] { return written_ >= n; }, limit);
    }

private:
    void run() {
        int fd = -1;
        while (!stop_ && fd < 0) {  // no reader yet: ENXIO
            fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bytes block;
        while (block.size() < 65536) block += line;
        std::size_t at = 0;
        while (!stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (written_ >= budget_ || ::poll(&p, 1, 10) <= 0) {
                if (written_ >= budget_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::size_t want = block.size() - at;
            if (budget_ - written_ < want) want = budget_ - written_;
            ssize_t put = ::write(fd, block.data() + at, want);
            if (put < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                break;  // the reader has gone
            }
            written_ += static_cast<std::uint64_t>(put);
            at = (at + static_cast<std::size_t>(put)) % block.size();
        }
        if (fd >= 0) ::close(fd);
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> budget_{0};
    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
};

inline std::function<void()> size_limit(rlim_t bytes_allowed) {
    return [bytes_allowed] {
        rlimit r{bytes_allowed, bytes_allowed};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    };
}

inline off_t size_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace e2e
