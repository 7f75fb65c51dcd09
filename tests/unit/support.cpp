#include "tests/unit/support.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <random>
#endif

#include "common/stream.h"

namespace unit {

namespace {

// One start-up per test process, as a program does it first thing.  A
// reader that stopped at a 26 may close a pipe its writer still feeds.
class startup_environment : public ::testing::Environment {
public:
    void SetUp() override {
#if defined(SIGPIPE)
        std::signal(SIGPIPE, SIG_IGN);
#endif
        dos::startup();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new startup_environment);

}  // namespace

void temp_dir_test::SetUp() {
#if !defined(_WIN32)
    std::string pattern = (std::filesystem::temp_directory_path() / "eol-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
    dir_ = pattern;
#else
    std::random_device seed;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("eol-unit-" + std::to_string(seed()) + std::to_string(seed()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    dir_ = dir.string();
#endif
}

void temp_dir_test::TearDown() {
    for (int slot = dos::standard_streams; slot < dos::_nfile; ++slot)
        if (dos::_iob[slot]._flag != 0) dos::fclose(&dos::_iob[slot]);
    for (int h = dos::first_file_handle; h < dos::_nfile; ++h)
        if (dos::_osfile[h] != 0) dos::close(h);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bytes read_all(int handle, const std::function<unsigned()>& next_n) {
    bytes out;
    for (;;) {
        unsigned n = next_n();
        bytes chunk(n, '\0');
        int got = dos::read(handle, chunk.data(), n);
        if (got < 0 || static_cast<unsigned>(got) > n) {
            ADD_FAILURE() << "read(" << n << ") gave " << got << " after " << out.size()
                          << " bytes";
            return out;
        }
        if (got == 0) return out;
        out.append(chunk, 0, static_cast<size_t>(got));
    }
}

#if !defined(_WIN32)
bytes in_child(int stdin_fd, const std::function<void(int report_fd)>& body, int stdout_fd) {
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        return {};
    }
    if (pid == 0) {
        ::close(report[0]);
        if (stdin_fd >= 0 && ::dup2(stdin_fd, 0) < 0) ::_exit(101);
        if (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) ::_exit(101);
        dos::startup();
        body(report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    bytes got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return got;
}

bool failing_memory::available() {
    static const char probe[] = "a probe of /proc/self/mem";
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char got[sizeof probe] = {};
    const ssize_t n = ::pread(fd, got, sizeof got,
                              static_cast<off_t>(reinterpret_cast<std::uintptr_t>(probe)));
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof got) && std::memcmp(got, probe, sizeof got) == 0;
}

failing_memory::failing_memory(const std::string& file, const bytes& data) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (data.size() > static_cast<size_t>(page)) {
        ADD_FAILURE() << "more data than a page holds";
        return;
    }
    write_file(file, bytes(static_cast<size_t>(page) - data.size(), '\0') + data);
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "open " << file;
        return;
    }
    length_ = 2 * static_cast<unsigned long>(page);
    map_ = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        ADD_FAILURE() << "mmap " << file;
        return;
    }
    // The address as an unsigned number: on a 32-bit system one past 2 GiB
    // would turn negative in a signed one of its width.
    position_ = static_cast<long long>(reinterpret_cast<std::uintptr_t>(map_)) + page -
                static_cast<long long>(data.size());
}

failing_memory::~failing_memory() {
    if (map_ != nullptr) ::munmap(map_, length_);
}

int failing_memory::open() const {
    int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "/proc/self/mem";
    if (fd >= 0 && ::lseek(fd, static_cast<off_t>(position_), SEEK_SET) != position_) {
        ADD_FAILURE() << "lseek /proc/self/mem";
        ::close(fd);
        return -1;
    }
    return fd;
}

#endif

bool path_choice::choose(dos::translation_path path) {
    if (!dos::path_available(path)) return false;
    dos::use_path(path);
    return dos::path_in_use() == path;
}

void path_file_test::SetUp() {
    temp_dir_test::SetUp();
    if (!choice_.choose(GetParam()))
        GTEST_SKIP() << dos::path_name(GetParam()) << " is not available on this machine";
}

std::string path_name(const ::testing::TestParamInfo<dos::translation_path>& info) {
    return dos::path_name(info.param);
}

#if !defined(_WIN32)
void put_all(int fd, const bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << "write to " << fd;
        done += static_cast<size_t>(n);
    }
}

#endif

}  // namespace unit
