// The process harness and helpers of the end-to-end tests.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/model/line_ends.h"
#include "tests/common/system.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// --- the programs -----------------------------------------------------------

bytes widened(const bytes& source) { return model::eolwiden_copy(source); }

bytes narrowed(const bytes& source) { return model::eolnarrow_copy(source); }

constexpr char wide_names_missing[] = "you didn't name the binary file to open on the command line";
constexpr char narrow_names_missing[] = "you didn't name the text file to open on the command line";

// The programs under test are those of this build, unless the environment
// names others (EOL_E2E_EOLWIDEN, EOL_E2E_EOLNARROW), such as a static build.
const char* program_path(const char* variable, const char* built) {
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? given : built;
}

const program eolwiden = {"eolwiden", program_path("EOL_E2E_EOLWIDEN", EOLWIDEN_PATH),
                          wide_names_missing, true, widened, false, way::EOL_E2E_DEFAULT_WAY};
const program eolnarrow = {"eolnarrow", program_path("EOL_E2E_EOLNARROW", EOLNARROW_PATH),
                           narrow_names_missing, false, narrowed, false, way::EOL_E2E_DEFAULT_WAY};
const program* const both[2] = {&eolwiden, &eolnarrow};
const program eolwiden_named_at_once = {"eolwiden_named_at_once", EOLWIDEN_NAMED_PATH,
                                        wide_names_missing, true, widened, true,
                                        way::named_at_once};
const program eolnarrow_named_at_once = {"eolnarrow_named_at_once", EOLNARROW_NAMED_PATH,
                                         narrow_names_missing, false, narrowed, true,
                                         way::named_at_once};
const program* const all_builds[4] = {&eolwiden, &eolnarrow, &eolwiden_named_at_once,
                                      &eolnarrow_named_at_once};
const program eolwiden_temporary_link = {"eolwiden_temporary_link", EOLWIDEN_LINK_PATH,
                                         wide_names_missing, true, widened, false,
                                         way::temporary_link};
const program eolnarrow_temporary_link = {"eolnarrow_temporary_link", EOLNARROW_LINK_PATH,
                                          narrow_names_missing, false, narrowed, false,
                                          way::temporary_link};
// Where there is no rename that never replaces, these name at once.
constexpr way rename_way = way::EOL_E2E_RENAME_WAY;
const program eolwiden_temporary_rename = {"eolwiden_temporary_rename", EOLWIDEN_RENAME_PATH,
                                           wide_names_missing, true, widened,
                                           rename_way == way::named_at_once, rename_way};
const program eolnarrow_temporary_rename = {"eolnarrow_temporary_rename", EOLNARROW_RENAME_PATH,
                                            narrow_names_missing, false, narrowed,
                                            rename_way == way::named_at_once, rename_way};
const program* const all_paths[8] = {
    &eolwiden, &eolnarrow, &eolwiden_temporary_link, &eolnarrow_temporary_link,
    &eolwiden_temporary_rename, &eolnarrow_temporary_rename, &eolwiden_named_at_once,
    &eolnarrow_named_at_once};

bool known_temporaries(const program& p) { return &p != &eolwiden && &p != &eolnarrow; }

std::vector<const program*> builds(ways in, bool known) {
    std::vector<const program*> chosen;
    for (const program* p : all_paths)
        if ((in & one(p->publishing_way)) != 0 && (!known || known_temporaries(*p)))
            chosen.push_back(p);
    return chosen;
}

void PrintTo(const program* p, std::ostream* os) { *os << p->name; }

std::string program_name(const ::testing::TestParamInfo<const program*>& info) {
    return info.param->name;
}

bytes signoff(const program& p) {
    bytes blank_lines;
    for (int i = 0; i < 12; ++i) blank_lines += " \r\n";
    return blank_lines + "         Thank you for using my file transfering system\r\n" +
           "                a product of KALVERON SOFTWARE\r\n" + blank_lines +
           (p.waits_for_key ? "press any key to exit" : "");
}

// Each prompt ends in two blanks and is followed by a line of one blank.
bytes dialogue(const program& p, int prompts) {
    bytes out = bytes(p.names_missing) + "\r\n";
    if (prompts >= 1)
        out += "please enter the complete name of the file you wish to copy:  " " \r\n";
    if (prompts >= 2)
        out += "please enter the complete name of the file you wish to create:  " " \r\n";
    return out;
}

bytes already_exists(const std::string& name) {
    return name + " already exists\r\nterminating program";
}
bytes cannot_open(const std::string& name) { return "cannot open " + name + " for operation"; }
bytes cannot_create(const std::string& name) { return "cannot create " + name + " for operation"; }
bytes cannot_write(const std::string& name) {
    return "cannot write " + name + "\r\nterminating program";
}
bytes not_removed(const std::string& what, const std::string& name) {
    return "\r\nthe " + what + " " + name + " could not be removed";
}

std::vector<std::string> temporaries_of(const std::string& dir, const std::string& name) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
        const std::string n = e.path().filename().string();
        if (n.size() == name.size() + 8 && n.rfind("." + name + ".", 0) == 0) found.push_back(n);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bytes cannot_read(const std::string& name) {
    return "cannot read " + name + "\r\nterminating program";
}

bytes as_on_terminal(const bytes& output) {
    bytes out;
    for (char c : output) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// --- processes ------------------------------------------------------------

namespace {

// The test process itself may have been started without standard
// descriptors; a pipe must never land on 0, 1 or 2.
void ensure_standard_descriptors() {
    static const bool done = [] {
        for (int fd = 0; fd < 3; ++fd)
            if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
        ::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not kill the test
        return true;
    }();
    (void)done;
}

// A cross build runs the programs through the emulator CMake names
// (CMAKE_CROSSCOMPILING_EMULATOR), its words before the program's.
#ifndef EOL_E2E_EMULATOR
#define EOL_E2E_EMULATOR
#endif
const std::vector<std::string> emulator = {EOL_E2E_EMULATOR};

}  // namespace

bool under_emulation() { return !emulator.empty(); }

namespace {

// qemu-user reports a signal that ends the emulated program and dumps
// core with a line of its own on standard error; only that line, and
// only under emulation, is not the program's.
void drop_emulator_line(result& r) {
    static const bytes line = "qemu: uncaught target signal ";
    if (emulator.empty() || r.signal == 0 || r.err.rfind(line, 0) != 0) return;
    if (r.err.find('\n') == r.err.size() - 1) r.err.clear();
}

[[noreturn]] void child_fail(const char* what) {
    int error = errno;
    const char* text = std::strerror(error);
    (void)!::write(2, what, std::strlen(what));
    (void)!::write(2, ": ", 2);
    (void)!::write(2, text, std::strlen(text));
    ::_exit(127);
}

// The shell's part for input::job: starts the program in a process group
// of its own, gives it the terminal's foreground, and ends as it ended.
[[noreturn]] void lead_job(char* const* argv) {
    pid_t job = ::fork();
    if (job < 0) child_fail("fork");
    if (job == 0) {
        ::setpgid(0, 0);
        // Taking the foreground from outside it would stop the taker.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        if (::tcsetpgrp(0, ::getpid()) != 0) child_fail("tcsetpgrp");
        ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        ::execv(argv[0], argv);
        child_fail("exec");
    }
    int status = 0;
    while (::waitpid(job, &status, 0) < 0)
        if (errno != EINTR) child_fail("waitpid");
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

child::child(const command& s) {
    ensure_standard_descriptors();
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    terminal_ = s.in.what == input::kind::terminal || s.in.what == input::kind::job;
    if (!terminal_ && files::make_pipe(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (files::make_pipe(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (s.in.what == input::kind::pipe && files::make_pipe(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    std::vector<std::string> words = s.on_this_machine ? std::vector<std::string>{} : emulator;
    words.push_back(s.path);
    words.insert(words.end(), s.args.begin(), s.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Dispositions and mask as a fresh shell would give them.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        int in_fd = -1;
        switch (s.in.what) {
        case input::kind::null: in_fd = ::open("/dev/null", O_RDONLY); break;
        case input::kind::pipe: in_fd = in_pipe[0]; break;
        case input::kind::file: in_fd = ::open(s.in.path.c_str(), O_RDONLY); break;
        case input::kind::fd: in_fd = s.in.fd; break;
        case input::kind::closed: break;
        case input::kind::terminal:
        case input::kind::job:
            in_fd = s.in.fd;
            if (::setsid() < 0) child_fail("setsid");
            if (::ioctl(in_fd, TIOCSCTTY, 0) != 0) child_fail("TIOCSCTTY");
            break;
        }
        if (s.in.what != input::kind::closed && in_fd < 0) child_fail("standard input");
        int out_fd = terminal_ ? s.in.fd : out_pipe[1];
        if (::dup2(err_pipe[1], 2) < 0) child_fail("dup2");
        if (::dup2(out_fd, 1) < 0) child_fail("dup2");
        if (in_fd >= 0 ? ::dup2(in_fd, 0) < 0 : ::close(0) != 0) child_fail("dup2");
        files::close_from(3);
        if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) child_fail("chdir");
        if (s.setup) s.setup();
        if (s.in.what == input::kind::job) lead_job(argv.data());
        if (s.on_this_machine) ::execvp(argv[0], argv.data());
        ::execv(argv[0], argv.data());
        child_fail("exec");
    }

    if (terminal_) {
        out_ = ::fcntl(s.in.master, F_DUPFD_CLOEXEC, 3);
    } else {
        out_ = out_pipe[0];
        ::close(out_pipe[1]);
    }
    err_ = err_pipe[0];
    ::close(err_pipe[1]);
    if (in_pipe[0] >= 0) {
        ::close(in_pipe[0]);
        in_ = in_pipe[1];
        ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
        pending_ = s.in.data;
        if (pending_.empty()) {
            ::close(in_);
            in_ = -1;
        }
    }
    limit_ = s.limit;
    deadline_ = clock_type::now() + limit_;
}

child::~child() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {out_, err_, in_})
        if (fd >= 0) ::close(fd);
}

bool child::reap(bool block) {
    if (ended_) return true;
    int st;
    pid_t got;
    do {
        got = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid_) {
        ended_ = true;
        wait_status_ = st;
    }
    return ended_;
}

// One round of moving bytes between the test and the child, waiting at most
// limit for something to happen.
void child::pump(std::chrono::milliseconds limit) {
    pollfd p[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out_ >= 0) { out_at = n; p[n++] = {out_, POLLIN, 0}; }
    if (err_ >= 0) { err_at = n; p[n++] = {err_, POLLIN, 0}; }
    if (in_ >= 0) { in_at = n; p[n++] = {in_, POLLOUT, 0}; }
    int ready = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(limit.count()));
    if (ready > 0) {
        char buffer[65536];
        auto take = [&](int& fd, int at, bytes& into) {
            if (at < 0 || (p[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        };
        take(out_, out_at, out_bytes_);
        take(err_, err_at, err_bytes_);
        if (in_at >= 0 && (p[in_at].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_, pending_.data() + written_, pending_.size() - written_);
            if (put > 0) written_ += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written_ == pending_.size()) {
                ::close(in_);
                in_ = -1;
            }
        }
    }
    reap(false);
}

bool child::wait_for_output(const bytes& text, std::chrono::milliseconds limit) {
    const auto until = std::min(deadline_, clock_type::now() + limit);
    while (out_bytes_.find(text) == bytes::npos) {
        if (ended_ || clock_type::now() >= until) {
            if (ended_) drain();
            return out_bytes_.find(text) != bytes::npos;
        }
        pump(10ms);
    }
    return true;
}

bool child::still_running_after(std::chrono::milliseconds span) {
    const auto until = clock_type::now() + span;
    while (!ended_ && clock_type::now() < until) pump(10ms);
    return !ended_;
}

// After the end: what is still on its way.  A pipe reaches its end; a
// terminal the test holds open never does, and passes output on a little
// later, so it is read until it has been quiet for a while.
void child::drain() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    const auto until = clock_type::now() + 5s;
    auto quiet_since = clock_type::now();
    std::size_t seen = out_bytes_.size();
    while ((out_ >= 0 || err_ >= 0) && clock_type::now() < until) {
        pump(20ms);
        if (out_bytes_.size() != seen) {
            seen = out_bytes_.size();
            quiet_since = clock_type::now();
        }
        if (terminal_ && err_ < 0 && clock_type::now() - quiet_since >= 200ms) break;
    }
}

result child::finish() {
    while (!ended_ && clock_type::now() < deadline_) pump(20ms);
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        reap(true);
        timed_out_ = true;
        ADD_FAILURE() << "the child was still running after " << limit_.count()
                      << " ms and was killed; its output so far: " << show(out_bytes_, 400);
    }
    drain();
    result r;
    r.out = out_bytes_;
    r.err = err_bytes_;
    r.timed_out = timed_out_;
    if (WIFEXITED(wait_status_)) r.status = WEXITSTATUS(wait_status_);
    if (WIFSIGNALED(wait_status_)) r.signal = WTERMSIG(wait_status_);
    drop_emulator_line(r);
    return r;
}

result run(const command& s) {
    child c(s);
    return c.finish();
}

void become_unprivileged() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_user) != 0 ||
        ::setuid(unprivileged_user) != 0)
        ::_exit(125);
}

void expect_run(const result& r, const bytes& out, int status) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, status) << "ended by signal " << r.signal;
    EXPECT_TRUE(same_bytes(out, r.out)) << "on standard output";
    EXPECT_EQ(r.err, "") << "nothing may go to standard error";
}

pty::pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname");
    slave_name = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("pty slave");
}

pty::~pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
}

termios pty::settings() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return t;
}

void pty::type(const bytes& keys) const {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool pty::echoed(const bytes& keys) const {
    bytes seen;
    while (seen.size() < keys.size()) {
        pollfd echo{master, POLLIN, 0};
        char c = 0;
        if (::poll(&echo, 1, 5000) != 1 || ::read(master, &c, 1) != 1) return false;
        seen += c;
    }
    return seen == keys;
}

bool pty::in_key_wait() const {
    return eventually([&] { return (settings().c_lflag & ECHO) == 0; });
}

char process_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?'
                                                                        : stat[name_end + 2];
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = clock_type::now() + limit;
    while (!pred()) {
        if (clock_type::now() >= until) return pred();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// --- files ----------------------------------------------------------------

std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        const std::string p = e.path().string();
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::ostringstream d;
        d << std::oct << st.st_mode << std::dec << " size " << st.st_size << " mtime "
          << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) d << " -> " << fs::read_symlink(e.path()).string();
        if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20) && (st.st_mode & S_IRUSR))
            d << " content " << show(read_file(p), 200);
        seen[fs::relative(e.path(), dir).string()] = d.str();
    }
    return seen;
}

std::string folder_test::parent() const { return fs::temp_directory_path().string(); }

namespace {

// The guard of a test's folder: it waits for "done" or the end of its
// pipe, and at the end alone (the test killed) unmounts everything under
// the folder, deepest first and lazily, so that a FUSE daemon's mount goes
// whatever still holds it, then removes the folder and its neighbours.
constexpr char guard_script[] = R"(dir=$1
IFS= read -r said
[ "$said" = done ] && exit 0
for round in 1 2 3 4 5 6 7 8; do
  mounts=$(awk -v d="$dir" '$5 == d || index($5, d "/") == 1 || index($5, d ".") == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  [ -z "$mounts" ] && break
  for m in $mounts; do umount -l "$m"; done
done
rm -rf "$dir" "$dir".*
)";

}  // namespace

int guard_folder(const std::string& dir) {
    int ends[2];
    if (files::make_pipe(ends, O_CLOEXEC) != 0) return -1;
    std::string sh = "/bin/sh", c = "-c", script = guard_script, name = "eol-e2e-guard",
                folder = dir;
    char* argv[] = {sh.data(), c.data(), script.data(), name.data(), folder.data(), nullptr};
    const pid_t first = ::fork();
    if (first == 0) {
        // Only calls that are safe after fork here: the test may have threads.
        if (::setsid() < 0 || ::fork() != 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (::dup2(ends[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(1);
        files::close_from(3);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(ends[0]);
    if (first < 0) {
        ::close(ends[1]);
        return -1;
    }
    int status;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[1];
}

void folder_test::SetUp() {
    std::string pattern = (fs::path(parent()) / "eol-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        FAIL() << "no temporary folder " << pattern << ": " << std::strerror(errno);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    guard_ = guard_folder(dir_);
}

void folder_test::TearDown() {
    std::error_code ignored;
    if (!dir_.empty()) {
        fs::remove_all(dir_, ignored);
        fs::remove_all(dir_ + ".bin", ignored);
    }
    if (guard_ >= 0) {
        (void)!::write(guard_, "done\n", 5);
        ::close(guard_);
        guard_ = -1;
    }
}

std::string folder_test::reachable_copy(const program& p, std::string* why) {
    const std::string bin = dir_ + ".bin";
    const std::string copy = bin + "/" + p.name;
    std::error_code error;
    fs::create_directories(bin, error);
    if (!fs::exists(copy)) fs::copy_file(p.path, copy, error);
    ::chmod(bin.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    if (error) {
        *why = "cannot copy " + std::string(p.path) + ": " + error.message();
        return {};
    }
    // Whether the user can reach it, asked as that user.
    const pid_t asker = ::fork();
    if (asker == 0) {
        become_unprivileged();
        ::_exit(::access(copy.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(asker, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
        *why = "cannot become the unprivileged user " + std::to_string(unprivileged_user) + " here";
        return {};
    }
    if (status != 0) {
        *why = "user " + std::to_string(unprivileged_user) + " cannot reach " + bin +
               " (the temporary folder is closed to it)";
        return {};
    }
    return copy;
}

command folder_test::command_for(const program& p, std::vector<std::string> args, input in,
                           std::function<void()> setup) {
    return command{p.path, std::move(args), std::move(in), dir_, std::move(setup)};
}

result folder_test::run_in(const program& p, std::vector<std::string> args, input in,
                           std::function<void()> setup) {
    return run(command_for(p, std::move(args), std::move(in), std::move(setup)));
}

}  // namespace e2e
