// A copy cut short by a signal, a file-size limit or an endless source, or
// whose name is taken meanwhile: the destination's name holds a complete
// copy or nothing, and what another made under it stays.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "fifo_feeder.h"
#include "harness.h"
#include "tests/common/system.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

class interruption : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    const program& prog() const { return *GetParam(); }

    // Starts a copy from a FIFO and lets a megabyte through, so that the
    // copy is well under way and blocks have reached the file.
    std::unique_ptr<child> start_copy(fifo_feeder& feeder, rlim_t limit = RLIM_INFINITY) {
        auto c = std::make_unique<child>(
            command_for(prog(), {"fifo", "out"}, input::null(), size_limit(limit)));
        feeder.allow(1 << 20);
        EXPECT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
        return c;
    }
};

// A limit on the file size is a write failure like a full disk; with an
// endless source, a device or a FIFO fed without end, the run must end
// within a second of reaching it.
TEST_P(interruption, an_endless_source_onto_a_size_limit_fails_at_once) {
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "an endless FIFO" : "/dev/zero");
        std::unique_ptr<fifo_feeder> feeder;
        if (fifo) {
            feeder = std::make_unique<fifo_feeder>(path("fifo"));
            feeder->endless();
        }
        const std::string source = fifo ? "fifo" : "/dev/zero";
        const auto started = clock_type::now();
        expect_run(run_in(prog(), {source, "out"}, input::null(), size_limit(1 << 20)),
                   cannot_write("out"), 1);
        EXPECT_LT(clock_type::now() - started, 1s) << "it must stop at the first failed write";
        feeder.reset();
        ::unlink(path("fifo").c_str());
        EXPECT_TRUE(snapshot(dir()).empty()) << "no destination may be left";
    }
}

// The name is taken while the copy runs: the run ends refused, and the
// other file keeps its bytes.  Named from the start, only moving the
// partial file away lets another take the name: the name no longer refers
// to the copy at the end, and nothing is signed off.
TEST_P(interruption, a_name_taken_during_the_copy_is_refused_at_the_end) {
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder);
    if (prog().named_at_once) {
        ASSERT_EQ(::rename(path("out").c_str(), path("moved").c_str()), 0);
    }
    write_file(path("out"), "another's\r\n");
    feeder.close_writer();
    expect_run(c->finish(), already_exists("out"), 1);
    EXPECT_EQ(read_file(path("out")), "another's\r\n");
}

// Stopped by SIGTSTP in the middle of a copy and then continued, the run
// goes on: the copy completes and its file is kept, also where the file has
// its name from the start, which the stop must not leave out.  The program
// gets a process group of its own, as a shell's job has: the system
// discards a stop sent to an orphaned group.
TEST_P(interruption, a_copy_stopped_and_continued_completes) {
    fifo_feeder feeder(path("fifo"));
    child c(command_for(prog(), {"fifo", "out"}, input::null(), [] { ::setpgid(0, 0); }));
    feeder.allow(1 << 20);
    ASSERT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
    ASSERT_EQ(::kill(c.pid(), SIGTSTP), 0);
    ASSERT_TRUE(eventually([&] { return process_state(c.pid()) == 'T'; })) << "it must stop";
    if (prog().named_at_once) {
        EXPECT_TRUE(exists(path("out"))) << "the stop left the partial file out";
    }
    ASSERT_EQ(::kill(c.pid(), SIGCONT), 0);
    feeder.allow(1 << 20);
    ASSERT_TRUE(feeder.fed(2 << 20)) << "the copy did not go on";
    feeder.close_writer();
    expect_run(c.finish(), signoff(prog()), 0);
    bytes source;
    while (source.size() < (2 << 20)) source += line;
    source.resize(2 << 20);
    ASSERT_TRUE(exists(path("out")));
    EXPECT_TRUE(same_bytes(prog().convert(source), read_file(path("out"))));
}

// A copy named from the start that fails after its partial file was moved
// away and another made under the name: the other file stays.
class named_at_once : public interruption {};

TEST_P(named_at_once, a_failed_copy_never_removes_a_file_that_replaced_it) {
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "size limit");
        fifo_feeder feeder(path("fifo"));
        auto c = start_copy(feeder, 8 << 20);
        ASSERT_EQ(::rename(path("out").c_str(), path("moved").c_str()), 0);
        write_file(path("out"), "another's\r\n");
        if (by_signal) {
            ASSERT_EQ(::kill(c->pid(), SIGTERM), 0);
            result r = c->finish();
            EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.status;
        } else {
            feeder.endless();
            expect_run(c->finish(), cannot_write("out"), 1);
        }
        EXPECT_EQ(read_file(path("out")), "another's\r\n");
        for (const char* name : {"fifo", "out", "moved"}) ::unlink(path(name).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(, interruption, ::testing::ValuesIn(all_builds), program_name);
INSTANTIATE_TEST_SUITE_P(, named_at_once,
                         ::testing::Values(&eolwiden_named_at_once, &eolnarrow_named_at_once),
                         program_name);

// The destination's folder removed, or made unwritable, during the copy:
// the finished copy cannot take its name, and the run says it cannot
// create the file (not that the name exists), leaving nothing.  Only a
// file that has no name until complete meets this at the end; a file
// named from the start keeps its folder.  Root writes into any folder, so
// the program runs as the unprivileged user 65534, who owns the folder.
class folder_lost : public folder_test, public ::testing::WithParamInterface<const program*> {};

TEST_P(folder_lost, during_the_copy_gives_cannot_create) {
    const program& p = *GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    std::filesystem::copy_file(p.path, path("program"));
    ::chmod(path("program").c_str(), 0755);
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "folder removed" : "folder made unwritable");
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
        ASSERT_EQ(::chown(path("sub").c_str(), unprivileged_user, unprivileged_user), 0);
        result r;
        {
            fifo_feeder feeder(path("fifo"));
            command s = command_for(p, {"fifo", "sub/out"}, input::null(), become_unprivileged);
            s.path = path("program");
            child c(s);
            feeder.allow(1 << 20);
            ASSERT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
            if (removed)  // with the temporary, where the file has one
                ASSERT_EQ(std::filesystem::remove_all(path("sub")) > 0, true);
            else
                ASSERT_EQ(::chmod(path("sub").c_str(), 0555), 0);
            feeder.close_writer();
            r = c.finish();
        }
        if (r.status == 125) GTEST_SKIP() << "cannot become an unprivileged user here";
        // A temporary that the folder no longer lets go is said.
        bytes said = cannot_create("sub/out");
        const std::vector<std::string> left = temporaries_of(path("sub"), "out");
        for (const std::string& t : left) said += not_removed("temporary file", "sub/" + t);
        expect_run(r, said, 1);
        EXPECT_FALSE(exists(path("sub/out")));
        ::unlink(path("fifo").c_str());
        for (const std::string& t : left) ::unlink(path("sub/" + t).c_str());
        ::rmdir(path("sub").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(, folder_lost, ::testing::ValuesIn(both), program_name);

// A signal in the middle of a copy leaves nothing under the name, and the
// program ends by that signal.  SIGKILL cannot be caught: only a file that
// has no name until complete survives it, so it is asked of those builds.
struct signal_case {
    const program* prog;
    int sig;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.prog->name << " " << c.sig; }

const signal_case signal_cases[] = {
    {&eolwiden, SIGINT},
    {&eolwiden, SIGTERM},
    {&eolwiden, SIGKILL},
    {&eolnarrow, SIGINT},
    {&eolnarrow, SIGTERM},
    {&eolnarrow, SIGKILL},
    {&eolwiden_named_at_once, SIGINT},
    {&eolwiden_named_at_once, SIGTERM},
    {&eolwiden_named_at_once, SIGHUP},
    {&eolwiden_named_at_once, SIGQUIT},
    {&eolwiden_named_at_once, SIGPIPE},
    {&eolnarrow_named_at_once, SIGINT},
    {&eolnarrow_named_at_once, SIGTERM},
    {&eolnarrow_named_at_once, SIGHUP},
    {&eolnarrow_named_at_once, SIGQUIT},
    {&eolnarrow_named_at_once, SIGPIPE},
};

class signalled : public folder_test, public ::testing::WithParamInterface<signal_case> {};

TEST_P(signalled, leaves_nothing_under_the_name_and_a_rerun_succeeds) {
    const program& p = *GetParam().prog;
    const int sig = GetParam().sig;
    {
        fifo_feeder feeder(path("fifo"));
        child c(command_for(p, {"fifo", "out"}, input::null(), size_limit(RLIM_INFINITY)));
        feeder.allow(1 << 20);
        ASSERT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
        if (p.named_at_once)
            ASSERT_GT(size_of(path("out")), 0) << "the test must see a partial file";
        else
            EXPECT_FALSE(exists(path("out"))) << "an incomplete copy must have no name";
        ASSERT_EQ(::kill(c.pid(), sig), 0);
        result r = c.finish();
        EXPECT_EQ(r.signal, sig) << "exit status " << r.status;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(exists(path("out")));
    ::unlink(path("fifo").c_str());
    // SIGKILL leaves a file made under a temporary name: one, dot-named.
    if (sig == SIGKILL && p.publishing_way != way::unnamed) {
        const auto left = snapshot(dir());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left.begin()->first.rfind(".out.", 0), 0u) << left.begin()->first;
        ::unlink(path(left.begin()->first).c_str());
    }
    EXPECT_TRUE(snapshot(dir()).empty());

    write_file(path("in"), "a\rb\r\n");
    expect_run(run_in(p, {"in", "out"}), signoff(p), 0);
    EXPECT_EQ(read_file(path("out")), p.convert("a\rb\r\n"));
}

std::string signal_name(const ::testing::TestParamInfo<signal_case>& info) {
    return std::string(info.param.prog->name) + "_" + files::signal_abbreviation(info.param.sig);
}

INSTANTIATE_TEST_SUITE_P(, signalled, ::testing::ValuesIn(signal_cases), signal_name);

}  // namespace
}  // namespace e2e
