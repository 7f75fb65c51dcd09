// Reading lines of standard input with gets, standard input being a file,
// a pipe or a source whose reading fails, in a child process; and the key
// test on a standard input that has gone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "common/console.h"
#include "tests/unit/support.h"
#include "tests/common/system.h"

namespace {

using unit::bytes;

constexpr int capacity = 80;  // a name buffer
constexpr int guard = 8;      // bytes past the capacity that gets must not touch
constexpr char fill = '#';
constexpr size_t record_size = 2 + capacity + guard;  // one call's findings

// One call: the line it gives, or a null result (then whether the line
// was too long).
struct call {
    const char* line;
    bool too_long = false;
};
constexpr call ended{nullptr};
constexpr call too_long{nullptr, true};

struct gets_case {
    const char* what;
    bytes input;
    std::vector<call> calls;
};

const bytes x79(79, 'x');

const gets_case gets_cases[] = {
    {"empty input", "", {ended, ended}},
    {"one line", "abc\n", {{"abc"}, ended}},
    {"cr lf line ends", "name\r\nnext\r\n", {{"name"}, {"next"}, ended}},
    {"a last line without a line end", "first\ntail", {{"first"}, {"tail"}, ended}},
    {"empty lines", "\n\r\nz\n", {{""}, {""}, {"z"}}},
    {"a lone cr stays in the line", "a\rb\n", {{"a\rb"}}},
    {"79 characters fit", x79 + "\n" + x79, {{x79.c_str()}, {x79.c_str()}, ended}},
    {"80 characters are too long", x79 + "y\nnext\n", {too_long, {"next"}, ended}},
    {"a long line whose cr lf spans two blocks", bytes(511, 'z') + "\r\nnext\r\n",
     {too_long, {"next"}, ended}},
    {"a too long last line", bytes(100, 'z'), {too_long, ended}},
    {"ctrl-z ends the input", "ab\x1a" "cd\n", {{"ab"}, ended}},
};

enum class source { file, pipe };

void PrintTo(const gets_case& c, std::ostream* os) { *os << c.what; }
void PrintTo(source from, std::ostream* os) { *os << (from == source::file ? "file" : "pipe"); }

// Makes count calls in a child whose standard input is in; gives, per
// call, the result ('B' the buffer, 'N' null), the too-long flag and the
// whole buffer with its guard bytes after the call.
bytes gets_calls(int in, size_t count) {
    return unit::in_child(in, [count](int out) {
        char buffer[capacity + guard];
        bytes record;
        std::fill(buffer, buffer + sizeof buffer, fill);
        for (size_t i = 0; i < count; ++i) {
            bool long_line = false;
            dos::line_fault fault;
            char* got = dos::gets(buffer, capacity, &fault);
            long_line = fault.too_long;
            record += got == buffer ? 'B' : got == nullptr ? 'N' : '?';
            record += long_line ? 'L' : '-';
            record.append(buffer, sizeof buffer);
        }
        if (::write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
            ::_exit(105);
    });
}

// Runs the calls of c with standard input a file or a pipe holding its input.
bytes run_gets(const std::string& dir, source from, const gets_case& c) {
    int in = -1;
    if (from == source::file) {
        const std::string name = dir + "/stdin";
        unit::write_file(name, c.input);
        in = ::open(name.c_str(), O_RDONLY);
    } else {
        int p[2];
        if (::pipe(p) != 0) return {};
        unit::put_all(p[1], c.input);  // fits the pipe: no reader needed yet
        ::close(p[1]);
        in = p[0];
    }
    EXPECT_GE(in, 0);
    bytes report = gets_calls(in, c.calls.size());
    ::close(in);
    return report;
}

class gets_test : public unit::temp_dir_test,
                  public ::testing::WithParamInterface<std::tuple<gets_case, source>> {};

TEST_P(gets_test, gives_each_line_without_its_end_and_keeps_the_buffer_at_the_end) {
    const auto& [c, from] = GetParam();
    const bytes report = run_gets(path(""), from, c);
    constexpr size_t record = record_size;
    ASSERT_EQ(report.size(), c.calls.size() * record);

    bytes before(capacity + guard, fill);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const call& expected = c.calls[i];
        const char result = report[i * record];
        const char flag = report[i * record + 1];
        const bytes after = report.substr(i * record + 2, capacity + guard);
        EXPECT_EQ(after.substr(capacity), bytes(guard, fill)) << "stored past the capacity";
        if (expected.line != nullptr) {
            EXPECT_EQ(result, 'B');
            EXPECT_EQ(flag, '-');
            EXPECT_EQ(unit::show(after.substr(0, after.find('\0'))), unit::show(expected.line));
            EXPECT_NE(after.find('\0'), bytes::npos);
        } else {
            EXPECT_EQ(result, 'N');
            EXPECT_EQ(flag, expected.too_long ? 'L' : '-');
            if (!expected.too_long) {
                EXPECT_EQ(unit::show(after), unit::show(before)) << "the buffer changed at the end";
            }
        }
        before = after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, gets_test,
    ::testing::Combine(::testing::ValuesIn(gets_cases),
                       ::testing::Values(source::file, source::pipe)),
    [](const ::testing::TestParamInfo<std::tuple<gets_case, source>>& test) {
        std::string id = std::get<1>(test.param) == source::file ? "file_" : "pipe_";
        for (const char* p = std::get<0>(test.param).what; *p; ++p)
            id += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return id;
    });

class gets_failure : public unit::temp_dir_test {};

// Standard input whose reading fails once the bytes given have been read:
// the line the failure cuts gives a null result and no NUL is stored for
// it; lines read whole before it are given as usual.
TEST_F(gets_failure, a_read_error_gives_a_null_result_and_stores_no_nul) {
    if (!files::has_proc() || !unit::failing_memory::available())
        GTEST_SKIP() << "reads that fail on cue need /proc/self/mem";
    const struct failing_case {
        const char* what;
        bytes before_failure;
        std::vector<call> calls;
    } cases[] = {
        {"a failure at the start", "", {ended}},
        {"a failure after some characters", "ab", {ended}},
        {"a failure after a whole line", "name\r\nab", {{"name"}, ended}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unit::failing_memory source(path("page"), c.before_failure);
        const int in = source.open();
        ASSERT_GE(in, 0);
        const bytes report = gets_calls(in, c.calls.size());
        ::close(in);
        ASSERT_EQ(report.size(), c.calls.size() * record_size);

        bytes before(capacity + guard, fill);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            const char* line = c.calls[i].line;
            const bytes after = report.substr(i * record_size + 2, capacity + guard);
            EXPECT_EQ(report[i * record_size], line != nullptr ? 'B' : 'N');
            EXPECT_EQ(report[i * record_size + 1], '-');
            if (line != nullptr) {
                EXPECT_EQ(unit::show(after.substr(0, after.find('\0'))), unit::show(line));
            } else {
                for (size_t at = 0; at < after.size(); ++at)
                    EXPECT_FALSE(after[at] == '\0' && before[at] != '\0')
                        << "a NUL stored at " << at;
            }
            before = after;
        }
    }
}

// A standard input whose descriptor has gone can never give a key: the
// key test says one is there, at once, rather than wait without end,
// though the pipe it was is still open with nothing in it.
TEST(key_test, a_standard_input_that_has_gone_ends_the_wait) {
    int keys[2];
    ASSERT_EQ(files::make_pipe(keys, O_CLOEXEC), 0);
    const bytes report = unit::in_child(keys[0], [](int out) {
        ::close(0);
        const char seen = dos::kbhit() != 0 ? 'K' : '-';
        if (::write(out, &seen, 1) != 1) ::_exit(104);
    });
    ::close(keys[0]);
    ::close(keys[1]);
    EXPECT_EQ(report, "K");
}

}  // namespace
