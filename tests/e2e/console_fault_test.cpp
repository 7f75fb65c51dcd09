// A hostile console and surroundings: standard input left non-blocking, a
// reader of the output that has gone, a signal in the key wait, a FIFO
// destination with a writer waiting on it, the folder swapped for a link
// during the copy, and a /proc that is not the system's.
#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "fifo_feeder.h"
#include "harness.h"
#include "tests/common/system.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const bytes source_text = "one\rtwo\r\nthree\nend";

class console : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    void SetUp() override {
        folder_test::SetUp();
        write_file(path("in"), source_text);
    }
    const program& prog() const { return *GetParam(); }
};

// A non-blocking pipe answers "not now" until the names come: that is no end.
TEST_P(console, names_arriving_late_on_a_non_blocking_input_are_read) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    child c(command_for(prog(), {}, input::from_fd(p[0])));
    ::close(p[0]);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::write(p[1], "in\nout\n", 7), 7);
    ::close(p[1]);
    expect_run(c.finish(), dialogue(prog(), 2) + signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
}

// Waiting on a non-blocking input that stays empty, for the names and
// then for the key, takes next to no processor time: each wait sleeps
// until a byte comes, it does not ask again and again.
TEST_P(console, waiting_on_a_non_blocking_input_takes_no_processor_time) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &before), 0);
    child c(command_for(prog(), {}, input::from_fd(p[0])));
    ::close(p[0]);
    constexpr auto each_wait = 400ms;
    std::this_thread::sleep_for(each_wait);
    ASSERT_EQ(::write(p[1], "in\nout\n", 7), 7);
    const bytes shown = dialogue(prog(), 2) + signoff(prog());
    if (prog().waits_for_key) {
        ASSERT_TRUE(c.wait_for_output(shown));
        EXPECT_TRUE(c.still_running_after(each_wait)) << "it must wait for the key";
        ASSERT_EQ(::write(p[1], "k", 1), 1);
    }
    expect_run(c.finish(), shown, 0);
    ::close(p[1]);
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &after), 0);
    auto used = [](const rusage& r) {
        return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    EXPECT_LT(used(after) - used(before), std::chrono::microseconds(each_wait) / 4)
        << "processor time while waiting";
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
}

// `eolwiden a b | true`: the copy is complete and named before the banner,
// so the banner's broken pipe is no failure.
TEST_P(console, a_complete_copy_succeeds_when_the_output_reader_has_gone) {
    result r = run_in(prog(), {"in", "out"}, input::null(), [] {
        int p[2];
        if (::pipe(p) != 0) ::_exit(120);
        ::dup2(p[1], 1);
        ::close(p[0]);
        ::close(p[1]);
    });
    EXPECT_EQ(r.status, 0) << "signal " << r.signal;
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
}

// Someone blocked opening the FIFO for writing stays blocked: the answer
// "already exists" is given without opening the FIFO.
TEST_P(console, the_existence_test_leaves_a_writer_blocked_on_a_fifo) {
    ASSERT_EQ(::mkfifo(path("out").c_str(), 0644), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open(path("out").c_str(), O_WRONLY);  // blocks until a reader opens
        ::_exit(fd >= 0 && ::write(fd, "w", 1) == 1 ? 0 : 1);
    }
    std::this_thread::sleep_for(50ms);
    expect_run(run_in(prog(), {"in", "out"}), already_exists("out"), 1);
    std::this_thread::sleep_for(50ms);
    int status = 0;
    const bool still_blocked = ::waitpid(writer, &status, WNOHANG) == 0;
    EXPECT_TRUE(still_blocked) << "the writer was let through";
    if (!still_blocked) return;
    // Free it ourselves, and see that its byte is still there to be read.
    int fd = ::open(path("out").c_str(), O_RDONLY | O_NONBLOCK);
    pollfd p{fd, POLLIN, 0};
    char got = 0;
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(::read(fd, &got, 1), 1);
    EXPECT_EQ(got, 'w');
    ::close(fd);
    ::waitpid(writer, &status, 0);
}

// The destination's folder is swapped for a link to another during the
// copy: the file lands in the folder that was checked, now under its new
// name, and nothing in the other.
TEST_P(console, the_copy_lands_in_the_folder_that_was_checked) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0755), 0);
    fifo_feeder feeder(path("fifo"));
    child c(command_for(prog(), {"fifo", "sub/out"}, input::null()));
    feeder.allow(1 << 16);
    ASSERT_TRUE(feeder.fed(1 << 16));
    ASSERT_EQ(::rename(path("sub").c_str(), path("checked").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", path("sub").c_str()), 0);
    feeder.close_writer();
    expect_run(c.finish(), signoff(prog()), 0);
    const bytes fed = fed_text(1u << 16);
    EXPECT_TRUE(same_bytes(prog().convert(fed), read_file(path("checked/out"))));
    EXPECT_FALSE(exists(path("elsewhere/out"))) << "the file went through the link";
}

#if defined(__linux__)
// A tmpfs over /proc whose /proc/self/fd/N are links to another's file: that
// file must never get the destination's name.  Root only: the child has a
// mount namespace of its own.
TEST_P(console, a_fake_proc_never_links_another_file) {
    if (const std::string why = files::no_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    write_file(path("victim"), "someone else's\r\n");
    const std::string victim = path("victim");
    result r = run_in(prog(), {"in", "out"}, input::null(), [victim] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0 ||
            ::mkdir("/proc/self", 0755) != 0 || ::mkdir("/proc/self/fd", 0755) != 0)
            ::_exit(121);
        for (int fd = 0; fd < 64; ++fd)
            ::symlink(victim.c_str(), ("/proc/self/fd/" + std::to_string(fd)).c_str());
    });
    ASSERT_NE(r.status, 121) << "the fake /proc could not be made";
    struct stat made, other;
    ASSERT_EQ(::stat(victim.c_str(), &other), 0);
    EXPECT_EQ(other.st_nlink, 1u) << "another's file was linked";
    if (::stat(path("out").c_str(), &made) == 0) {
        EXPECT_NE(made.st_ino, other.st_ino);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    } else {
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(victim), "someone else's\r\n");
}

INSTANTIATE_TEST_SUITE_P(, console, ::testing::ValuesIn(both), program_name);

// The same /proc, put over the system's while the copy runs (from the
// program's own mount namespace): the naming, not only the making, must
// find it is not the system's.  For each build that links a descriptor.
class proc_swapped : public console {};

TEST_P(proc_swapped, during_the_copy_never_links_another_file) {
    if (const std::string why = files::no_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    if (under_emulation()) GTEST_SKIP() << "the emulator makes its own /proc, and has no setns";
    write_file(path("victim"), "someone else's\r\n");
    const std::string victim = path("victim");
    fifo_feeder feeder(path("fifo"));
    child c(command_for(prog(), {"fifo", "out"}, input::null(), [] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(121);
    }));
    feeder.allow(1 << 16);
    ASSERT_TRUE(feeder.fed(1 << 16));
    const std::string ns = "/proc/" + std::to_string(c.pid()) + "/ns/mnt";
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0 ||
            ::mkdir("/proc/self", 0755) != 0 || ::mkdir("/proc/self/fd", 0755) != 0)
            ::_exit(1);
        for (int fd_number = 0; fd_number < 64; ++fd_number)
            if (::symlink(victim.c_str(), ("/proc/self/fd/" + std::to_string(fd_number)).c_str()) != 0)
                ::_exit(1);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_EQ(status, 0) << "the fake /proc could not be put in place";
    feeder.close_writer();
    result r = c.finish();
    ASSERT_NE(r.status, 121) << "no mount namespace of its own";
    struct stat made, other;
    ASSERT_EQ(::stat(victim.c_str(), &other), 0);
    EXPECT_EQ(other.st_nlink, 1u) << "another's file was linked";
    EXPECT_EQ(read_file(victim), "someone else's\r\n");
    if (::stat(path("out").c_str(), &made) == 0) {
        EXPECT_NE(made.st_ino, other.st_ino);
        expect_run(r, signoff(prog()), 0);
    } else {
        EXPECT_EQ(r.status, 1);
    }
}

// None where POSIX alone is built for: no descriptor is linked there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(proc_swapped);
INSTANTIATE_TEST_SUITE_P(, proc_swapped,
                         ::testing::ValuesIn(builds(applies::named_through_the_descriptor)),
                         program_name);

// The key wait's mode is left on every signal that ends the program in the
// wait, not only those the terminal sends.
class key_wait_signal : public folder_test, public ::testing::WithParamInterface<int> {};
#endif

TEST_P(key_wait_signal, puts_the_terminal_back) {
    write_file(path("in"), "a\rb\r\n");
    pty t;
    const termios before = t.settings();
    child c(command_for(eolwiden, {"in", "out"}, input::terminal(t.slave, t.master)));
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(signoff(eolwiden))));
    ASSERT_TRUE(t.in_key_wait()) << "the program must be in its key wait";
    ASSERT_EQ(::kill(c.pid(), GetParam()), 0);
    result r = c.finish();
    EXPECT_EQ(r.signal, GetParam()) << "exit status " << r.status;
    const termios after = t.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(0, std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc));
    EXPECT_EQ(read_file(path("out")), "a\r\nb\r\n\r\n");
}

// The call that puts the terminal back is cut short by a signal (EINTR,
// brought in by strace at that very call): it is made again, and the
// terminal is as it was found.
class terminal_restore : public folder_test {};

TEST_F(terminal_restore, is_retried_when_interrupted) {
    if (under_emulation()) GTEST_SKIP() << "strace would trace the emulator";
    const char* strace = "/usr/bin/strace";
    ASSERT_EQ(::access(strace, X_OK), 0) << "strace is not installed (.ci/run installs it)";
    write_file(path("in"), "a\rb\r\n");
    const std::string trace = dir() + "/../" + std::to_string(::getpid()) + ".ioctl-trace";
    // Runs at the terminal under strace, and takes a key typed ahead, so
    // that the wait makes the same calls on every run; the ioctl calls.
    auto run_at_terminal = [&](const std::string& inject) {
        pty t;
        const termios before = t.settings();
        t.type("k");
        EXPECT_TRUE(t.echoed("k"));
        command c{strace, {"-qq", "-o", trace, "-e", "trace=ioctl"}, input::terminal(t.slave,
                  t.master), dir(), {}};
        if (!inject.empty()) c.args.insert(c.args.end(), {"-e", inject});
        c.args.insert(c.args.end(), {eolwiden.path, "in", "out"});
        ::unlink(path("out").c_str());
        child ch(c);
        EXPECT_EQ(ch.finish().status, 0);
        const termios after = t.settings();
        EXPECT_EQ(before.c_lflag, after.c_lflag) << "the terminal was left changed";
        std::vector<std::string> calls;
        std::istringstream lines(read_file(trace));
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("ioctl(", 0) == 0) calls.push_back(l);
        ::unlink(trace.c_str());
        return calls;
    };
    const std::vector<std::string> calls = run_at_terminal("");
    std::size_t restoring = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].find("TCSETS") != std::string::npos) restoring = i + 1;
    ASSERT_GT(restoring, 1u) << "no setting of the terminal seen";
    const std::vector<std::string> retried =
        run_at_terminal("inject=ioctl:error=EINTR:when=" + std::to_string(restoring));
    ASSERT_GT(retried.size(), restoring);
    EXPECT_NE(retried[restoring - 1].find("EINTR"), std::string::npos) << retried[restoring - 1];
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
    return files::signal_abbreviation(info.param);
}

INSTANTIATE_TEST_SUITE_P(, key_wait_signal,
                         ::testing::Values(SIGUSR1, SIGTERM, SIGALRM, SIGHUP, SIGXCPU),
                         signal_name);

}  // namespace
}  // namespace e2e
