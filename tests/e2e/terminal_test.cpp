// Runs at a pseudo-terminal: names typed in the terminal's own line mode,
// eolwiden's key wait, and the terminal as it was found afterwards.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

void expect_same_settings(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
    EXPECT_EQ(0, std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc));
}

// What the terminal still holds for the next reader, without waiting.
bytes pending_input(const pty& t) {
    termios raw = t.settings();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(t.slave, TCSANOW, &raw);
    int queued = -1;
    ::ioctl(t.slave, FIONREAD, &queued);
    char buffer[16];
    ssize_t got = ::read(t.slave, buffer, sizeof buffer);
    EXPECT_EQ(queued, got > 0 ? got : 0);
    return got > 0 ? bytes(buffer, static_cast<std::size_t>(got)) : "";
}

class terminal : public folder_test {
protected:
    void SetUp() override {
        folder_test::SetUp();
        write_file(path("in"), "a\rb\r\n");
    }
    command at_terminal(const program& p, std::vector<std::string> args) {
        return command_for(p, std::move(args), input::terminal(t.slave, t.master));
    }
    pty t;
    const termios before = t.settings();
};

TEST_F(terminal, eolwiden_waits_for_one_key_and_leaves_it_pending) {
    child c(at_terminal(eolwiden, {"in", "out"}));
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(signoff(eolwiden))));
    ASSERT_TRUE(t.in_key_wait()) << "the wait must take a key without Enter, unechoed";
    EXPECT_TRUE(c.still_running_after(300ms)) << "it must wait for the key";
    t.type("k");
    expect_run(c.finish(), as_on_terminal(signoff(eolwiden)), 0);
    expect_same_settings(before, t.settings());
    EXPECT_EQ(pending_input(t), "k") << "the key belongs to the next reader";
    EXPECT_EQ(read_file(path("out")), "a\r\nb\r\n\r\n");
}

// A key typed before the wait began (echoed, as the terminal was still in
// line mode) ends it at once: going into single-key mode must not drop it.
TEST_F(terminal, eolwiden_takes_a_key_typed_ahead_and_leaves_it_pending) {
    t.type("k");
    // The terminal takes typed bytes in asynchronously: wait for the echo,
    // which comes as the key is queued, before the program starts.
    ASSERT_TRUE(t.echoed("k"));
    bytes shown = as_on_terminal(signoff(eolwiden));
    expect_run(run(at_terminal(eolwiden, {"in", "out"})), shown, 0);
    expect_same_settings(before, t.settings());
    EXPECT_EQ(pending_input(t), "k");
}

// The key that ends the terminal's input (its end-of-file key, Ctrl-D) is
// taken, typed in the wait or before it: left, it would end the shell
// that reads the terminal next.  Any other key ends the wait too and is
// left: a letter, Enter, and the keys that edit a line in line mode.  So
// too in the build whose wait reads what a terminal that counts the
// end-of-file key (macOS, the BSDs) cannot tell from it, Enter alone, and
// gives it back.
class key_left : public terminal, public ::testing::WithParamInterface<const program*> {};

const program eolwiden_end_of_input_counted = [] {
    program p = eolwiden;
    p.name = "eolwiden_end_of_input_counted";
    p.path = EOLWIDEN_END_OF_INPUT_COUNTED_PATH;
    return p;
}();
const program* const key_wait_builds[] = {&eolwiden, &eolwiden_end_of_input_counted};

TEST_P(key_left, eolwiden_takes_the_end_of_file_key_and_leaves_any_other) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if (GetParam() == &eolwiden_end_of_input_counted && under_emulation())
        GTEST_SKIP() << "qemu-user hands TIOCSTI's byte on as an int: on a big-endian machine "
                        "the byte given back is another";
#endif
    const struct key_case {
        const char* what;
        bytes key;
        bool ahead;  // typed before the program starts, in line mode
        bytes left;  // what the next reader of the terminal gets
        std::chrono::milliseconds late{0};  // typed so long into the wait
    } cases[] = {
        {"Ctrl-D", "\x04", false, ""},
        {"Ctrl-D typed well into the wait", "\x04", false, "", std::chrono::milliseconds(500)},
        {"Ctrl-D typed ahead", "\x04", true, ""},
        {"a letter", "k", false, "k"},
        {"Enter", "\r", false, "\n"},
        {"Enter typed ahead", "\r", true, "\n"},
        {"Backspace", "\x7f", false, "\x7f"},
        {"Ctrl-U", "\x15", false, "\x15"},
        {"Ctrl-W", "\x17", false, "\x17"},
        {"Ctrl-V", "\x16", false, "\x16"},
        {"Ctrl-R", "\x12", false, "\x12"},
    };
    ASSERT_EQ(before.c_cc[VEOF], '\x04');
    for (const key_case& k : cases) {
        SCOPED_TRACE(k.what);
        ::unlink(path("out").c_str());
        bytes shown = as_on_terminal(signoff(eolwiden));
        if (k.ahead) {
            t.type(k.key);
            // Queued once the terminal can be read (a line, or the end of
            // its input); the echo of a line end goes before the program's
            // output.
            pollfd queued{t.slave, POLLIN, 0};
            ASSERT_EQ(::poll(&queued, 1, 5000), 1);
            if (k.key == "\r") {
                ASSERT_TRUE(t.echoed("\r\n"));
            }
        }
        child c(at_terminal(*GetParam(), {"in", "out"}));
        ASSERT_TRUE(c.wait_for_output(shown));
        if (!k.ahead) {
            ASSERT_TRUE(t.in_key_wait());
            std::this_thread::sleep_for(k.late);
            t.type(k.key);
        }
        expect_run(c.finish(), shown, 0);
        expect_same_settings(before, t.settings());
        EXPECT_EQ(show(pending_input(t)), show(k.left));
        ASSERT_EQ(::tcsetattr(t.slave, TCSANOW, &before), 0);
        EXPECT_EQ(read_file(path("out")), "a\r\nb\r\n\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, key_left, ::testing::ValuesIn(key_wait_builds), program_name);

TEST_F(terminal, eolwiden_interrupted_in_its_wait_puts_the_terminal_back) {
    child c(at_terminal(eolwiden, {"in", "out"}));
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(signoff(eolwiden))));
    ASSERT_TRUE(t.in_key_wait());
    t.type("\x03");
    result r = c.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGINT) << "exit status " << r.status;
    EXPECT_EQ(r.err, "");
    expect_same_settings(before, t.settings());
    EXPECT_EQ(read_file(path("out")), "a\r\nb\r\n\r\n") << "the copy was complete before the wait";
}

// Stopped in its wait by the terminal's suspend key, the program leaves the
// terminal as it found it; continued, it takes up the key wait's mode
// again and waits on.  Twice, as the second stop must be handled like the first.
TEST_F(terminal, eolwiden_stopped_and_continued_in_its_wait_waits_on) {
    child c(command_for(eolwiden, {"in", "out"}, input::job(t.slave, t.master)));
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(signoff(eolwiden))));
    ASSERT_TRUE(t.in_key_wait());
    const pid_t job = ::tcgetpgrp(t.master);  // the program leads its group
    ASSERT_GT(job, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round));
        t.type("\x1a");  // Ctrl-Z: SIGTSTP to the foreground
        ASSERT_TRUE(eventually([&] { return process_state(job) == 'T'; })) << "it must stop";
        expect_same_settings(before, t.settings());
        ASSERT_EQ(::kill(job, SIGCONT), 0);
        ASSERT_TRUE(eventually([&] { return process_state(job) != 'T'; }));
        ASSERT_TRUE(t.in_key_wait()) << "continued, it must wait for a key again";
        EXPECT_TRUE(c.still_running_after(300ms)) << "continued, it must wait on";
    }
    t.type("k");
    expect_run(c.finish(), as_on_terminal(signoff(eolwiden)), 0);
    expect_same_settings(before, t.settings());
    EXPECT_EQ(pending_input(t), "k");
    EXPECT_EQ(read_file(path("out")), "a\r\nb\r\n\r\n");
}

TEST_F(terminal, eolnarrow_signs_off_without_waiting) {
    child c(at_terminal(eolnarrow, {"in", "out"}));
    c.wait_for_output(as_on_terminal(signoff(eolnarrow)));
    expect_run(c.finish(), as_on_terminal(signoff(eolnarrow)), 0);
    expect_same_settings(before, t.settings());
    EXPECT_EQ(read_file(path("out")), "a\rb\r");
}

class typed_at_terminal : public terminal, public ::testing::WithParamInterface<const program*> {};

// Each name is typed once its prompt shows, ended by Enter (a CR, which the
// terminal gives as a line end and echoes).
TEST_P(typed_at_terminal, names_are_read_in_line_mode) {
    const program& p = *GetParam();
    child c(at_terminal(p, {}));
    bytes shown = dialogue(p, 1);
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(shown)));
    t.type("in\r");
    shown += "in\n" + dialogue(p, 2).substr(dialogue(p, 1).size());
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(shown)));
    t.type("out\r");
    shown += "out\n" + signoff(p);
    ASSERT_TRUE(c.wait_for_output(as_on_terminal(shown)));
    if (p.waits_for_key) {
        ASSERT_TRUE(t.in_key_wait());
        t.type(" ");
    }
    expect_run(c.finish(), as_on_terminal(shown), 0);
    expect_same_settings(before, t.settings());
    EXPECT_EQ(read_file(path("out")), p.convert("a\rb\r\n"));
}

// Ctrl-D at an empty prompt ends the terminal's input: the run stops as
// when a pipe ends, at the first prompt or at the second, with nothing
// made and the terminal as it was.
TEST_P(typed_at_terminal, ctrl_d_at_a_prompt_ends_the_input) {
    const program& p = *GetParam();
    for (int prompt : {1, 2}) {
        SCOPED_TRACE("at prompt " + std::to_string(prompt));
        child c(at_terminal(p, {}));
        bytes shown = dialogue(p, 1);
        ASSERT_TRUE(c.wait_for_output(as_on_terminal(shown)));
        if (prompt == 2) {
            t.type("in\r");
            shown += "in\n" + dialogue(p, 2).substr(dialogue(p, 1).size());
            ASSERT_TRUE(c.wait_for_output(as_on_terminal(shown)));
        }
        t.type("\x04");
        expect_run(c.finish(), as_on_terminal(shown + input_ended), 1);
        expect_same_settings(before, t.settings());
        EXPECT_FALSE(exists(path("out")));
        EXPECT_EQ(snapshot(dir()).size(), 1u) << "only the source is there";
    }
}

INSTANTIATE_TEST_SUITE_P(, typed_at_terminal, ::testing::ValuesIn(both), program_name);

}  // namespace
}  // namespace e2e
