// Runs that stop with a message and status 1, and what they leave behind.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <tuple>

#include "harness.h"
#include "tests/common/system.h"

namespace e2e {
namespace {

enum class outcome { exists, no_source, no_destination };

struct failure_case {
    const char* name;
    void (*prepare)(const std::string& dir);
    std::string source;
    std::string destination;  // "<terminal>": a pseudo-terminal's slave
    outcome what;
};

void nothing(const std::string&) {}
void existing_out(const std::string& d) { write_file(d + "/out", "keep me\r\n"); }
void read_only_out(const std::string& d) { write_file(d + "/out", "keep me\r\n", 0444); }
void fifo(const std::string& d) { ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0); }
void dangling_link(const std::string& d) {
    ASSERT_EQ(::symlink("gone", (d + "/link").c_str()), 0);
}
void folder(const std::string& d) { ASSERT_EQ(::mkdir((d + "/folder").c_str(), 0755), 0); }
void link_to_folder(const std::string& d) {
    folder(d);
    ASSERT_EQ(::symlink("folder", (d + "/link").c_str()), 0);
}
void socket_file(const std::string& d) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = d + "/sock";
    ASSERT_LT(name.size(), sizeof a.sun_path);
    name.copy(a.sun_path, name.size());
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);  // the name stays
}

const failure_case failure_cases[] = {
    {"existing_destination", existing_out, "in", "out", outcome::exists},
    {"same_name_for_both", nothing, "in", "in", outcome::exists},
    {"read_only_destination", read_only_out, "in", "out", outcome::exists},
    {"destination_null_device", nothing, "in", "/dev/null", outcome::exists},
    {"destination_full_device", nothing, "in", "/dev/full", outcome::exists},
    {"destination_fifo", fifo, "in", "fifo", outcome::exists},
    {"destination_socket", socket_file, "in", "sock", outcome::exists},
    {"destination_dangling_link", dangling_link, "in", "link", outcome::exists},
    {"destination_terminal", nothing, "in", "<terminal>", outcome::exists},
    // The destination is tested before the source is opened.
    {"existing_destination_missing_source", existing_out, "nothing", "out", outcome::exists},
    {"destination_folder", folder, "in", "folder", outcome::no_destination},
    {"destination_link_to_folder", link_to_folder, "in", "link", outcome::no_destination},
    {"destination_in_missing_folder", nothing, "in", "missing/out", outcome::no_destination},
    {"missing_source", nothing, "nothing", "out", outcome::no_source},
    {"source_folder", folder, "folder", "out", outcome::no_source},
    // The source is opened before the destination is made.
    {"missing_source_destination_folder", folder, "nothing", "folder", outcome::no_source},
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class refusal
    : public folder_test,
      public ::testing::WithParamInterface<std::tuple<const program*, failure_case>> {};

TEST_P(refusal, prints_the_message_and_changes_nothing) {
    const program& p = *std::get<0>(GetParam());
    const failure_case& c = std::get<1>(GetParam());
    write_file(path("in"), "a\rb\r\n");
    c.prepare(dir());
    std::unique_ptr<pty> terminal;
    std::string destination = c.destination;
    if (destination == "<terminal>") {
        terminal = std::make_unique<pty>();
        destination = terminal->slave_name;
    }
    auto before = snapshot(dir());

    const bytes message = c.what == outcome::exists      ? already_exists(destination)
                          : c.what == outcome::no_source ? cannot_open(c.source)
                                                         : cannot_create(destination);
    expect_run(run_in(p, {c.source, destination}), message, 1);
    EXPECT_EQ(before, snapshot(dir()));
}

std::string case_name(
    const ::testing::TestParamInfo<std::tuple<const program*, failure_case>>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(, refusal,
                         ::testing::Combine(::testing::ValuesIn(all_builds),
                                            ::testing::ValuesIn(failure_cases)),
                         case_name);

class program_test : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    const program& prog() const { return *GetParam(); }
};

// A write the file-size limit refuses, in the middle of a long copy (many
// blocks go out at a time) or only when the destination is closed: the run
// fails and leaves no destination.  SIGXFSZ is at its default action, as a
// shell leaves it: the programs must not be killed by it.
class write_failure : public program_test {};

TEST_P(write_failure, at_the_size_limit_leaves_no_destination) {
    const struct limit_case {
        const char* what;
        std::size_t source_size;
        rlim_t limit;
    } cases[] = {
        {"during the copy", 1 << 20, 200000},
        {"at close", 2000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes source;
        while (source.size() < c.source_size) source += "line of text\r\n";
        write_file(path("in"), source);
        auto before = snapshot(dir());
        const rlim_t limit = c.limit;
        auto setup = [limit] {
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
            ::signal(SIGXFSZ, SIG_DFL);
        };
        expect_run(run_in(prog(), {"in", "out"}, input::null(), setup), cannot_write("out"), 1);
        EXPECT_EQ(before, snapshot(dir())) << "the destination must be removed";
    }
}

INSTANTIATE_TEST_SUITE_P(, write_failure, ::testing::ValuesIn(all_builds), program_name);

// The destination's buffer cannot be had (a seam in the test builds
// fails that one allocation): what the copy hands over is lost, so the
// close says so, and no destination is left.
class no_buffer : public program_test {};

TEST_P(no_buffer, for_the_destination_is_a_failed_write) {
#if defined(EOLWIDEN_NO_BUFFER_PATH)
    program seamed = prog();
    seamed.path = prog().waits_for_key ? EOLWIDEN_NO_BUFFER_PATH : EOLNARROW_NO_BUFFER_PATH;
    write_file(path("in"), "a\rb\r\nc\n");
    const auto before = snapshot(dir());
    expect_run(run_in(seamed, {"in", "out"}), cannot_write("out"), 1);
    EXPECT_EQ(before, snapshot(dir())) << "nothing may be left under the name or beside it";
#else
    GTEST_SKIP() << "the linker cannot send a call to the seam";
#endif
}

INSTANTIATE_TEST_SUITE_P(, no_buffer, ::testing::ValuesIn(both), program_name);

// Too little memory, under a limit on the address space: every run that
// starts says why it stops, with status 1 and nothing left, or completes.
// The messages need no memory of the system's: standard output's buffer
// is in the program's own data.  From the lowest limit at which the
// program runs to its own exit (below it the system cannot start it: the
// loader's message and status 127, or a signal), the limit rises a step
// at a time past what the two files' buffers take, until the copy
// completes.
class too_little_memory : public program_test {
protected:
    result run_limited(std::vector<std::string> args, rlim_t kib) {
        return run_in(prog(), std::move(args), input::null(), [kib] {
            rlimit r{kib << 10, kib << 10};
            ::setrlimit(RLIMIT_AS, &r);
        });
    }
};

TEST_P(too_little_memory, every_run_that_starts_says_why_it_stops) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not under the sanitizers: their shadow memory takes terabytes of addresses";
#endif
    if (under_emulation()) GTEST_SKIP() << "the emulator's own memory would count in the limit";
    const bytes source = "a\rb\r\nc\n";
    write_file(path("in"), source);
    write_file(path("taken"), "keep me\r\n");
    const auto runs = [&](rlim_t kib) { return run_limited({"in", "taken"}, kib).status == 1; };
    constexpr rlim_t step = 4;  // KiB
    rlim_t low = 0, high = 256 << 10;
    ASSERT_TRUE(runs(high)) << "a refusal with " << high << " KiB";
    while (high - low > step) {
        const rlim_t mid = (low + high) / 2;
        (runs(mid) ? high : low) = mid;
    }
    std::cout << "[ limit    ] " << prog().name << " runs from " << high
              << " KiB of address space\n";
    {
        SCOPED_TRACE(std::to_string(high) + " KiB");
        expect_run(run_limited({"in", "taken"}, high), already_exists("taken"), 1);
        EXPECT_EQ(read_file(path("taken")), "keep me\r\n");
    }
    if (HasFailure()) return;
    const auto before = snapshot(dir());
    const bytes messages[] = {cannot_read("in"), cannot_create("out"), cannot_write("out")};
    bool destination_failed = false;
    const rlim_t most = high + (4 << 10);
    rlim_t kib = high;
    for (; kib < most && !HasFailure(); kib += step) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const result r = run_limited({"in", "out"}, kib);
        if (r.status == 0) {
            expect_run(r, signoff(prog()), 0);
            EXPECT_EQ(read_file(path("out")), prog().convert(source));
            break;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(std::find(std::begin(messages), std::end(messages), r.out), std::end(messages))
            << "said " << show(r.out);
        EXPECT_TRUE(r.err.empty()) << show(r.err);
        ASSERT_EQ(before, snapshot(dir())) << "nothing may be left under the name or beside it";
        destination_failed |= r.out == cannot_write("out");
    }
    EXPECT_LT(kib, most) << "the copy never completed";
    EXPECT_TRUE(destination_failed) << "no limit left the destination without its buffer";
}

INSTANTIATE_TEST_SUITE_P(, too_little_memory, ::testing::ValuesIn(all_builds), program_name);

// Descriptors a parent leaves open take none of the programs' handles: with
// sixty of them inherited, both files still open and the copy completes.
class inherited_descriptors : public program_test {};

TEST_P(inherited_descriptors, never_make_an_open_fail) {
    write_file(path("in"), "a\rb\r\n");
    auto setup = [] {
        int null = ::open("/dev/null", O_RDONLY);
        for (int fd = 3; fd < 64; ++fd)
            if (fd != null) ::dup2(null, fd);
    };
    expect_run(run_in(prog(), {"in", "out"}, input::null(), setup), signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert("a\rb\r\n"));
}
INSTANTIATE_TEST_SUITE_P(, inherited_descriptors, ::testing::ValuesIn(both), program_name);

// A source whose reading fails: the memory of the reading process, which
// gives an error at offset 0.
class read_failure : public program_test {};

TEST_P(read_failure, stops_and_removes_the_destination) {
    if (!files::has_proc()) GTEST_SKIP() << "a read that fails needs /proc/self/mem";
    expect_run(run_in(prog(), {"/proc/self/mem", "out"}), cannot_read("/proc/self/mem"), 1);
    EXPECT_TRUE(snapshot(dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(, read_failure, ::testing::ValuesIn(all_builds), program_name);

// Files the user may not read.  Root reads everything, so as root the run
// drops to the unprivileged user 65534 in a folder anyone may write, and
// runs a copy of the program there in case the build folder is closed.
class unreadable : public program_test {
protected:
    result run_unprivileged(const std::vector<std::string>& args) {
        if (::geteuid() != 0) return run_in(prog(), args);
        ::chmod(dir().c_str(), 0777);
        std::filesystem::copy_file(prog().path, path("program"));
        ::chmod(path("program").c_str(), 0755);
        command s = command_for(prog(), args, input::null(), become_unprivileged);
        s.path = path("program");
        return run(s);
    }
    // Mode for a file the program's user cannot read but could write.
    unsigned closed_mode() const { return ::geteuid() == 0 ? 0622 : 0200; }
};

TEST_P(unreadable, existing_destination_is_refused_untouched) {
    write_file(path("in"), "a\rb");
    write_file(path("out"), "secret\r\n", closed_mode());
    auto before = snapshot(dir());
    result r = run_unprivileged({"in", "out"});
    if (r.status == 125) GTEST_SKIP() << "cannot become an unprivileged user here";
    auto after = snapshot(dir());
    expect_run(r, already_exists("out"), 1);
    after.erase("program");
    before.erase("program");
    EXPECT_EQ(before, after);
    ::chmod(path("out").c_str(), 0600);
    EXPECT_EQ(read_file(path("out")), "secret\r\n");
}

TEST_P(unreadable, source_is_refused_before_anything_is_made) {
    write_file(path("in"), "a\rb", closed_mode());
    result r = run_unprivileged({"in", "out"});
    if (r.status == 125) GTEST_SKIP() << "cannot become an unprivileged user here";
    expect_run(r, cannot_open("in"), 1);
    EXPECT_FALSE(exists(path("out")));
}

INSTANTIATE_TEST_SUITE_P(, unreadable, ::testing::ValuesIn(both), program_name);

}  // namespace
}  // namespace e2e
