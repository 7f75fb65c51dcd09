// What each program makes of the source's bytes, run from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct byte_case {
    const char* name;
    bytes source;
    bytes destination;
    bytes (*make)() = nullptr;  // a large source, made only when its test runs
};

void PrintTo(const byte_case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<byte_case>& info) { return info.param.name; }

// Bytes with many line ends and runs of them, so that 13s fall on every
// kind of block boundary; 26 only where allowed.
bytes mixed(std::size_t n, unsigned seed, bool with_ctrl_z) {
    std::mt19937 rng(seed);
    bytes out(n, '\0');
    for (auto& c : out) {
        unsigned r = rng() % 16;
        if (r < 3) c = '\r';
        else if (r < 5) c = '\n';
        else if (r == 5) c = static_cast<char>(with_ctrl_z ? 26 : 0);
        else if (r == 6) c = static_cast<char>(255);
        else if (r == 7) c = static_cast<char>(rng() % 256);
        else c = static_cast<char>('a' + rng() % 26);
        if (!with_ctrl_z && c == 26) c = 'z';
    }
    return out;
}

bytes x(std::size_t n) { return bytes(n, 'x'); }

class conversion : public folder_test, public ::testing::WithParamInterface<byte_case> {
protected:
    void convert(const program& p) {
        const byte_case& c = GetParam();
        const bytes source = c.make ? c.make() : c.source;
        write_file(path("in"), source);
        expect_run(run_in(p, {"in", "out"}), signoff(p), 0);
        ASSERT_TRUE(exists(path("out")));
        EXPECT_TRUE(same_bytes(c.make ? p.convert(source) : c.destination, read_file(path("out"))))
            << "in the destination";
        EXPECT_TRUE(same_bytes(source, read_file(path("in")))) << "the source must stay";
        EXPECT_EQ(snapshot(dir()).size(), 2u) << "only the destination is made";
    }
};

class widening : public conversion {};
class narrowing : public conversion {};

TEST_P(widening, gives_the_destination_bytes) { convert(eolwiden); }
TEST_P(narrowing, gives_the_destination_bytes) { convert(eolnarrow); }

INSTANTIATE_TEST_SUITE_P(
    , widening,
    ::testing::Values(
        byte_case{"empty", "", ""},
        byte_case{"no_line_end", "plain text", "plain text"},
        byte_case{"cr", "one\rtwo\r", "one\r\ntwo\r\n"},
        byte_case{"lf", "one\ntwo\n", "one\r\ntwo\r\n"},
        byte_case{"cr_lf_doubles", "one\r\ntwo\r\n", "one\r\n\r\ntwo\r\n\r\n"},
        byte_case{"final_line_without_cr", "one\rtwo", "one\r\ntwo"},
        byte_case{"bytes_0_26_255_anywhere", bytes("\0a\x1a\xff\rb\0\x1a\xff\x1a", 10),
                  bytes("\0a\x1a\xff\r\nb\0\x1a\xff\x1a", 11)},
        byte_case{"only_255", "\xff", "\xff"},
        byte_case{"only_26", "\x1a", "\x1a"},
        byte_case{"cr_as_512th_byte", x(511) + "\ry", x(511) + "\r\ny"},
        byte_case{"cr_lf_across_512", x(511) + "\r\nz", x(511) + "\r\n\r\nz"},
        byte_case{"lf_as_last_of_64k", x(65535) + "\n" + x(3), x(65535) + "\r\n" + x(3)},
        byte_case{"mixed_3_mib", "", "", [] { return mixed(3 << 20, 7, true); }}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    , narrowing,
    ::testing::Values(
        byte_case{"empty", "", ""},
        byte_case{"cr_lf", "one\r\ntwo\r\n", "one\rtwo\r"},
        byte_case{"lone_lf", "one\ntwo\n", "one\rtwo\r"},
        byte_case{"lone_cr", "one\rtwo\r", "one\rtwo\r"},
        byte_case{"cr_cr_lf", "a\r\r\nb", "a\r\rb"},
        byte_case{"ctrl_z_in_the_middle", "ab\x1a" "cd\r\nef", "ab"},
        byte_case{"ctrl_z_as_last_byte", "ab\r\n\x1a", "ab\r"},
        byte_case{"ctrl_z_first", "\x1a" "abc", ""},
        byte_case{"ctrl_z_then_more_blocks", "ab\x1a" + x(2000), "ab"},
        byte_case{"cr_before_ctrl_z", "ab\r\x1a\n", "ab\r"},
        byte_case{"last_byte_cr", "ab\r", "ab\r"},
        byte_case{"bytes_0_and_255", bytes("\0\xff\r\n\xff\0", 6), bytes("\0\xff\r\xff\0", 5)},
        byte_case{"only_255", "\xff", "\xff"},
        byte_case{"cr_as_512th_then_lf", x(511) + "\r\ny", x(511) + "\ry"},
        byte_case{"cr_as_512th_then_other", x(511) + "\rz", x(511) + "\rz"},
        byte_case{"cr_as_512th_then_cr_lf", x(511) + "\r\r\nz", x(511) + "\r\rz"},
        byte_case{"cr_as_512th_then_ctrl_z", x(511) + "\r\x1a" "tail", x(511) + "\r"},
        byte_case{"cr_as_512th_and_last", x(511) + "\r", x(511) + "\r"},
        byte_case{"cr_as_last_of_64k_then_lf", x(65535) + "\r\ny", x(65535) + "\ry"},
        byte_case{"mixed_3_mib_ended_by_ctrl_z", "", "",
                  [] {
                      return mixed((3 << 20) - 3001, 11, false) + "\x1a" + mixed(3000, 12, true);
                  }}),
    case_name);

// A FIFO source: the line end can come in two writes, and the read that
// ends on a CR must wait for the next byte instead of deciding alone.
struct fifo_case {
    const char* name;
    std::vector<bytes> writes;
    bytes destination;
};

void PrintTo(const fifo_case& c, std::ostream* os) { *os << c.name; }

std::string fifo_case_name(const ::testing::TestParamInfo<fifo_case>& info) {
    return info.param.name;
}

class narrowing_from_fifo : public folder_test, public ::testing::WithParamInterface<fifo_case> {};

TEST_P(narrowing_from_fifo, joins_a_line_end_split_between_writes) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    child c(command_for(eolnarrow, {"pipe", "out"}, input::null()));
    // The writer comes only after the program has opened its end.
    int w = -1;
    ASSERT_TRUE(eventually([&] {
        w = ::open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return w >= 0;
    })) << "the program never opened the FIFO";
    ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t i = 0; i < GetParam().writes.size(); ++i) {
        if (i != 0) std::this_thread::sleep_for(100ms);
        const bytes& piece = GetParam().writes[i];
        ASSERT_EQ(::write(w, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(w);
    expect_run(c.finish(), signoff(eolnarrow), 0);
    EXPECT_TRUE(same_bytes(GetParam().destination, read_file(path("out"))));
}

INSTANTIATE_TEST_SUITE_P(, narrowing_from_fifo,
                         ::testing::Values(fifo_case{"cr_then_lf", {"a\r", "\nb"}, "a\rb"},
                                           fifo_case{"cr_then_other", {"a\r", "b"}, "a\rb"},
                                           fifo_case{"cr_then_end", {"a\r"}, "a\r"}),
                         fifo_case_name);

}  // namespace
}  // namespace e2e
