// How a run gets its names, what it prints, and how eolwiden's key wait
// ends when standard input is not a terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <tuple>

#include "harness.h"
#include "tests/common/system.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string n79(79, 'n');  // an existing source
const std::string blank_source = " in put ";  // another, with blanks in it
const std::string d79(79, 'd');
const bytes source_text = "one\rtwo\r\nthree\nend";

struct dialogue_case {
    const char* name;
    std::vector<std::string> args;
    bytes typed;       // all of standard input
    bool from_file;    // standard input a file instead of a pipe
    int prompts;       // -1: names taken from the arguments, nothing asked
    bytes refusal;     // the message ending a refused run
    std::string made;  // the destination a completed run makes
};

const dialogue_case dialogue_cases[] = {
    {"two_arguments", {"in", "out"}, "", false, -1, "", "out"},
    {"no_argument", {}, "in\nout\n", false, 2, "", "out"},
    {"one_argument_names_ended_by_cr_lf", {"in"}, "in\r\nout\r\n", false, 2, "", "out"},
    {"three_arguments_last_name_unended", {"in", "out", "x"}, "in\nout", false, 2, "", "out"},
    {"names_from_a_file_cr_lf", {}, "in\r\nout\r\n", true, 2, "", "out"},
    {"empty_source_name", {}, "\nout\n", false, 2, cannot_open(""), ""},
    {"input_ends_after_one_name", {}, "in\n", false, 2, input_ended, ""},
    {"no_input", {}, "", false, 1, input_ended, ""},
    {"no_input_from_a_file", {"in"}, "", true, 1, input_ended, ""},
    {"argument_names_of_79", {n79, d79}, "", false, -1, "", d79},
    // Blanks, leading, inner and trailing, belong to the name.
    {"argument_names_with_blanks", {blank_source, " out put "}, "", false, -1, "", " out put "},
    {"typed_names_with_blanks", {}, blank_source + "\n out put \n", false, 2, "", " out put "},
    {"typed_destination_of_blanks", {}, "in\n   \n", false, 2, "", "   "},
    {"source_argument_of_80", {n79 + "n", "out"}, "", false, -1, too_long, ""},
    {"destination_argument_of_80", {"in", d79 + "d"}, "", false, -1, too_long, ""},
    {"typed_names_of_79", {}, n79 + "\n" + d79 + "\n", false, 2, "", d79},
    // Neither the line's rest nor the next line may become a name.
    {"typed_source_of_82", {}, n79 + "out\nout2\n", false, 1, too_long, ""},
    {"typed_destination_of_80", {}, "in\n" + d79 + "d\nout\n", false, 2, too_long, ""},
    // A NUL would cut the name short: "d" must not be made for "d\0st".
    {"typed_source_with_nul", {}, bytes("in\0x\nout\n", 9), false, 1, nul_in_name, ""},
    {"typed_destination_with_nul", {}, bytes("in\nd\0st\n", 8), false, 2, nul_in_name, ""},
    // Nor may a Ctrl-Z: "ou" must not be made for "ou^Zt".
    {"typed_source_with_ctrl_z", {}, "i\x1an\nout\n", false, 1, ctrl_z_in_name, ""},
    {"typed_destination_with_ctrl_z", {}, "in\nou\x1at\n", false, 2, ctrl_z_in_name, ""},
};

void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

class dialogue_run
    : public folder_test,
      public ::testing::WithParamInterface<std::tuple<const program*, dialogue_case>> {};

TEST_P(dialogue_run, prints_exactly_and_makes_only_the_destination) {
    const program& p = *std::get<0>(GetParam());
    const dialogue_case& c = std::get<1>(GetParam());
    write_file(path("in"), source_text);
    write_file(path(n79), source_text);
    write_file(path(blank_source), source_text);
    write_file(path("stdin"), c.typed);
    auto before = snapshot(dir());

    input in = c.from_file ? input::from_file(path("stdin")) : input::piped(c.typed);
    bytes expected = c.prompts >= 0 ? dialogue(p, c.prompts) : "";
    expected += c.made.empty() ? c.refusal : signoff(p);
    expect_run(run_in(p, c.args, in), expected, c.made.empty() ? 1 : 0);

    auto after = snapshot(dir());
    if (!c.made.empty()) {
        ASSERT_TRUE(after.count(c.made)) << "no file named " << show(c.made);
        EXPECT_TRUE(same_bytes(p.convert(source_text), read_file(path(c.made))));
        after.erase(c.made);
    }
    EXPECT_EQ(before, after);
}

std::string case_name(
    const ::testing::TestParamInfo<std::tuple<const program*, dialogue_case>>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(, dialogue_run,
                         ::testing::Combine(::testing::ValuesIn(both),
                                            ::testing::ValuesIn(dialogue_cases)),
                         case_name);

// Standard input a pipe that stays open: eolwiden waits until a byte is
// there and leaves it; eolnarrow does not wait at all.
class key_wait : public folder_test {
protected:
    void SetUp() override {
        folder_test::SetUp();
        write_file(path("in"), "a\rb");
        ASSERT_EQ(files::make_pipe(keys_, O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (int fd : keys_)
            if (fd >= 0) ::close(fd);
        folder_test::TearDown();
    }
    // What the pipe still holds, without waiting.
    bytes left_in_pipe() {
        ::fcntl(keys_[0], F_SETFL, O_NONBLOCK);
        char buffer[16];
        ssize_t got = ::read(keys_[0], buffer, sizeof buffer);
        return got > 0 ? bytes(buffer, static_cast<std::size_t>(got)) : "";
    }
    int keys_[2] = {-1, -1};
};

TEST_F(key_wait, eolwiden_waits_for_a_byte_on_a_pipe_and_leaves_it) {
    child c(command_for(eolwiden, {"in", "out"}, input::from_fd(keys_[0])));
    ASSERT_TRUE(c.wait_for_output(signoff(eolwiden)));
    EXPECT_TRUE(c.still_running_after(300ms)) << "it must wait while no byte is there";
    ASSERT_EQ(::write(keys_[1], "k", 1), 1);
    expect_run(c.finish(), signoff(eolwiden), 0);
    EXPECT_EQ(left_in_pipe(), "k") << "the key must not be taken";
    EXPECT_EQ(read_file(path("out")), "a\r\nb");
}

// The names come from a pipe that stays open, and what the program took
// from it beyond them is a key: the wait ends though the pipe never
// becomes readable again.  Both kinds of such a key are here: a character
// left in the stream's buffer after the names, and the byte that a text
// read looked ahead at after a chunk that ended in 13 (a 10, which the
// read holds for later, as a pipe cannot step back).
TEST_F(key_wait, eolwiden_takes_a_character_read_with_the_names_as_a_key) {
    const struct taken_case {
        const char* what;
        bytes first;  // in the pipe before the run: the first read takes it all
        bytes then;   // written once the program has taken the first part
        const char* destination;
    } cases[] = {
        {"a character left in the buffer", "in\nout1\nk", "", "out1"},
        {"the byte read ahead after a 13", "in\nout2\n\r", "\n", "out2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int& fd : keys_) ::close(fd);
        ASSERT_EQ(files::make_pipe(keys_, O_CLOEXEC), 0);
        ASSERT_EQ(::write(keys_[1], c.first.data(), c.first.size()),
                  static_cast<ssize_t>(c.first.size()));
        child run(command_for(eolwiden, {}, input::from_fd(keys_[0])));
        // The pipe is empty once the program has read it; a text read that
        // ended on a 13 is then waiting for the byte after it.
        ASSERT_TRUE(eventually([&] {
            int n = -1;
            return ::ioctl(keys_[0], FIONREAD, &n) == 0 && n == 0;
        }));
        if (!c.then.empty()) {
            ASSERT_EQ(::write(keys_[1], c.then.data(), c.then.size()),
                      static_cast<ssize_t>(c.then.size()));
        }
        expect_run(run.finish(), dialogue(eolwiden, 2) + signoff(eolwiden), 0);
        EXPECT_EQ(left_in_pipe(), "");
        EXPECT_EQ(read_file(path(c.destination)), "a\r\nb");
    }
}

TEST_F(key_wait, eolwiden_ends_when_the_pipe_hangs_up) {
    child c(command_for(eolwiden, {"in", "out"}, input::from_fd(keys_[0])));
    ASSERT_TRUE(c.wait_for_output(signoff(eolwiden)));
    EXPECT_TRUE(c.still_running_after(100ms));
    ::close(keys_[1]);
    keys_[1] = -1;
    expect_run(c.finish(), signoff(eolwiden), 0);
}

// Standard input that can never give a key ends the wait at once.
TEST_F(key_wait, eolwiden_ends_at_once_when_no_key_can_come) {
    write_file(path("empty"), "");
    const struct ended_case {
        const char* what;
        input in;
    } cases[] = {
        {"standard input closed", input::none()},
        {"the null device", input::null()},
        {"a file read to its end", input::from_file(path("empty"))},
        {"a pipe whose writer has gone", input::piped("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path("out").c_str());
        const auto started = std::chrono::steady_clock::now();
        expect_run(run_in(eolwiden, {"in", "out"}, c.in), signoff(eolwiden), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "it waited";
        EXPECT_EQ(read_file(path("out")), "a\r\nb");
    }
}

// Output that is not a terminal goes out in whole blocks: while the program
// waits for a name on a pipe held open, no byte of its prompts has come;
// once the names come and the run ends, all of it has, in order.
class redirected_output : public folder_test,
                          public ::testing::WithParamInterface<const program*> {};

TEST_P(redirected_output, is_written_in_whole_blocks) {
    const program& p = *GetParam();
    write_file(path("in"), source_text);
    int names[2];
    ASSERT_EQ(files::make_pipe(names, O_CLOEXEC), 0);
    child c(command_for(p, {}, input::from_fd(names[0])));
    ::close(names[0]);
    EXPECT_TRUE(c.still_running_after(300ms)) << "it must wait for the names";
    EXPECT_EQ(show(c.output()), show("")) << "a prompt went out before its block was full";
    ASSERT_EQ(::write(names[1], "in\nout\n", 8), 8);
    ::close(names[1]);
    expect_run(c.finish(), dialogue(p, 2) + signoff(p), 0);
    EXPECT_TRUE(same_bytes(p.convert(source_text), read_file(path("out"))));
}

INSTANTIATE_TEST_SUITE_P(, redirected_output, ::testing::ValuesIn(both), program_name);

TEST_F(key_wait, eolnarrow_does_not_wait) {
    expect_run(run_in(eolnarrow, {"in", "out"}, input::from_fd(keys_[0])), signoff(eolnarrow), 0);
    EXPECT_EQ(read_file(path("out")), "a\rb");
}

}  // namespace
}  // namespace e2e
