// A copy cut short by a signal, a file-size limit or an endless source, or
// whose name is taken meanwhile: the destination's name holds a complete
// copy or nothing, and what another made under it stays.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "fifo_feeder.h"
#include "harness.h"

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

std::string build_name(const ::testing::TestParamInfo<const program*>& info) {
    return info.param->name;
}

// A limit on the file size is a write failure like a full disk; with an
// endless source the run must end within a second of reaching it.
TEST_P(interruption, an_endless_device_onto_a_size_limit_fails_at_once) {
    const auto started = clock_type::now();
    expect_run(run_in(prog(), {"/dev/zero", "out"}, input::null(), size_limit(1 << 20)),
               cannot_write("out"), 1);
    EXPECT_LT(clock_type::now() - started, 1s) << "it must stop at the first failed write";
    EXPECT_TRUE(snapshot(dir()).empty());
}

TEST_P(interruption, an_endless_fifo_onto_a_size_limit_fails_at_once) {
    fifo_feeder feeder(path("fifo"));
    feeder.endless();
    const auto started = clock_type::now();
    expect_run(run_in(prog(), {"fifo", "out"}, input::null(), size_limit(1 << 20)),
               cannot_write("out"), 1);
    EXPECT_LT(clock_type::now() - started, 1s) << "it must stop at the first failed write";
    EXPECT_FALSE(exists(path("out")));
}

// The name is taken while the copy runs: the run ends refused, and the
// other file keeps its bytes.
TEST_P(interruption, a_name_taken_during_the_copy_is_refused_at_the_end) {
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder);
    if (prog().named_at_once) {
        // Only by moving the partial file away can another take the name.
        ASSERT_EQ(::rename(path("out").c_str(), path("moved").c_str()), 0);
    }
    write_file(path("out"), "another's\r\n");
    feeder.close_writer();
    result r = c->finish();
    if (prog().named_at_once) {
        // Named from the start, the copy itself completes under the name it
        // was moved to; the other file is never touched.
        expect_run(r, signoff(prog()), 0);
    } else {
        expect_run(r, already_exists("out"), 1);
    }
    EXPECT_EQ(read_file(path("out")), "another's\r\n");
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

INSTANTIATE_TEST_SUITE_P(, interruption, ::testing::ValuesIn(all_builds), build_name);
INSTANTIATE_TEST_SUITE_P(, named_at_once,
                         ::testing::Values(&eolwiden_named_at_once, &eolnarrow_named_at_once),
                         build_name);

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
    EXPECT_TRUE(snapshot(dir()).empty());

    write_file(path("in"), "a\rb\r\n");
    expect_run(run_in(p, {"in", "out"}), signoff(p), 0);
    EXPECT_EQ(read_file(path("out")), p.convert("a\rb\r\n"));
}

std::string signal_name(const ::testing::TestParamInfo<signal_case>& info) {
    return std::string(info.param.prog->name) + "_" + sigabbrev_np(info.param.sig);
}

INSTANTIATE_TEST_SUITE_P(, signalled, ::testing::ValuesIn(signal_cases), signal_name);

}  // namespace
}  // namespace e2e
