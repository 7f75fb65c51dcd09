// Text-mode reading of files, pipes and the console: what each byte
// pattern delivers, through the stream and through the handle with reads
// of every awkward size, the Ctrl-Z flag, and failed reads.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "common/host/host.h"
#include "common/stream.h"
#include "tests/unit/support.h"
#include "tests/common/system.h"

namespace {

using unit::bytes;

class text_read_test : public unit::temp_dir_test {};

struct read_case {
    const char* what;
    bytes raw;
    bytes delivered;
};

const bytes a511(511, 'a');
const bytes gather_but_one(dos::host::gather_size - 1, 'g');  // a 13 after these ends the first gather

const read_case read_cases[] = {
    {"nothing", "", ""},
    {"cr lf", "x\r\ny\r\n", "x\ny\n"},
    // Read a byte at a time, a read cannot leave the 10 for later: it
    // delivers the 10 at once, and the next read goes on after it.
    {"cr lf first, then cr cr", "\r\nx\r\ry", "\nx\r\ry"},
    {"lone lf", "x\ny\n\n", "x\ny\n\n"},
    {"lone cr", "x\ry\r\rz", "x\ry\r\rz"},
    {"cr cr lf", "x\r\r\ny", "x\r\ny"},
    {"lf cr", "\n\rx", "\n\rx"},
    {"ctrl-z in the middle", "ab\r\n\x1a" "cd\r\n", "ab\n"},
    {"ctrl-z as the last byte", "ab\r\n\x1a", "ab\n"},
    {"only ctrl-z", "\x1a", ""},
    {"ctrl-z after a cr", "ab\r\x1a\n", "ab\r"},
    {"a last byte 13", "ab\r", "ab\r"},
    {"only 13", "\r", "\r"},
    {"bytes 0 and 255", bytes("\0\xff\r\0\xff\n", 6), bytes("\0\xff\r\0\xff\n", 6)},
    {"13 as the 512th byte, then 10", a511 + "\r\nb", a511 + "\nb"},
    {"13 as the 512th byte, then another byte", a511 + "\rb", a511 + "\rb"},
    {"13 as the 512th byte, then 13 10", a511 + "\r\r\nb", a511 + "\r\nb"},
    {"13 as the 512th and last byte", a511 + "\r", a511 + "\r"},
    {"13 as the 512th byte, then 26", a511 + "\r\x1a" "b", a511 + "\r"},
    {"10 as the 513th byte after 13 10", a511 + "\r\n\n", a511 + "\n\n"},
    {"13 ending the first gather, then 10", gather_but_one + "\r\nb", gather_but_one + "\nb"},
    {"13 ending the first gather, then 13", gather_but_one + "\r\rb", gather_but_one + "\r\rb"},
    {"13 ending the first gather, then 26", gather_but_one + "\r\x1a" "b", gather_but_one + "\r"},
    {"13 10 as the first gather's last bytes", gather_but_one.substr(1) + "\r\n\r\nb",
     gather_but_one.substr(1) + "\n\nb"},
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.what; }

class text_read_table : public text_read_test,
                        public ::testing::WithParamInterface<read_case> {};

// The reference translation agrees with every case, so the random tests
// that rest on it test the same rules.
TEST(text_read_reference, agrees_with_the_table) {
    for (const auto& c : read_cases) EXPECT_EQ(unit::narrowed(c.raw), c.delivered) << c.what;
}

TEST_P(text_read_table, a_text_stream_delivers_the_translation) {
    const read_case& c = GetParam();
    const std::string name = path("in");
    unit::write_file(name, c.raw);
    dos::_iobuf* s = dos::fopen(name.c_str(), "r");
    ASSERT_NE(s, nullptr);
    bytes got;
    for (int ch; (ch = dos::getc(s)) != dos::eof;) got += static_cast<char>(ch);
    EXPECT_TRUE(unit::same_bytes(c.delivered, got));
    EXPECT_TRUE(dos::feof(s));
    EXPECT_FALSE(dos::ferror(s));
    EXPECT_EQ(dos::getc(s), dos::eof) << "data after the end";
    EXPECT_EQ(dos::fclose(s), 0);
}

// For a file the result does not depend on where the reads divide it.
TEST_P(text_read_table, a_text_handle_delivers_the_same_for_any_read_size) {
    const read_case& c = GetParam();
    const std::string name = path("in");
    unit::write_file(name, c.raw);
    for (unsigned n : {1u, 2u, 3u, 511u, 512u, 513u, 4096u, 70000u, 300000u}) {
        SCOPED_TRACE("reads of " + std::to_string(n));
        int h = dos::sopen(name.c_str(), dos::o_rdonly | dos::o_text, 0644);
        ASSERT_GE(h, dos::first_file_handle);
        EXPECT_TRUE(unit::same_bytes(c.delivered, unit::read_all(h, [n] { return n; })));
        char rest[8];
        EXPECT_EQ(dos::read(h, rest, sizeof rest), 0) << "data after the end";
        EXPECT_EQ(dos::close(h), 0);
    }
}

// A pipe cannot step back: the byte read ahead after a 13 is held for the
// next read.  A small input is all in the pipe before the first read, so
// each read size divides it the same way on every run; a large one is fed
// as it is read.
TEST_P(text_read_table, a_text_pipe_delivers_the_same_for_any_read_size) {
    const read_case& c = GetParam();
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (unsigned n : {1u, 2u, 3u, 511u, 512u, 513u, 4096u}) {
        SCOPED_TRACE("reads of " + std::to_string(n));
        int h = dos::sopen(fifo.c_str(), dos::o_rdonly | dos::o_text, 0644);
        ASSERT_GE(h, dos::first_file_handle);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) & ~O_NONBLOCK);
        std::thread feeder;
        if (c.raw.size() <= 4096) {
            unit::put_all(writer, c.raw);
            ::close(writer);
        } else {
            feeder = std::thread([&c, writer] {
                for (size_t done = 0; done < c.raw.size();) {
                    ssize_t put = ::write(writer, c.raw.data() + done, c.raw.size() - done);
                    if (put <= 0) break;
                    done += static_cast<size_t>(put);
                }
                ::close(writer);
            });
        }
        EXPECT_TRUE(unit::same_bytes(c.delivered, unit::read_all(h, [n] { return n; })));
        char rest[8];
        EXPECT_EQ(dos::read(h, rest, sizeof rest), 0) << "data after the end";
        EXPECT_EQ(dos::close(h), 0);
        if (feeder.joinable()) feeder.join();
    }
}

INSTANTIATE_TEST_SUITE_P(cases, text_read_table, ::testing::ValuesIn(read_cases),
                         [](const ::testing::TestParamInfo<read_case>& test) {
                             std::string id;
                             for (const char* p = test.param.what; *p; ++p)
                                 id += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return id;
                         });

// After a 26 the handle gives no more data until its position is moved;
// then what follows the 26 can be read.
TEST_F(text_read_test, ctrl_z_ends_the_data_until_the_position_moves) {
    const std::string name = path("in");
    unit::write_file(name, "\x1a" "after\r\n");
    int h = dos::sopen(name.c_str(), dos::o_rdonly | dos::o_text, 0644);
    ASSERT_GE(h, 0);
    char buffer[64];
    EXPECT_EQ(dos::read(h, buffer, sizeof buffer), 0);
    EXPECT_TRUE(dos::_osfile[h] & dos::os_ctrlz);
    EXPECT_EQ(dos::read(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(dos::lseek(h, 1, dos::seek_set), 1);
    EXPECT_FALSE(dos::_osfile[h] & dos::os_ctrlz);
    ASSERT_EQ(dos::read(h, buffer, sizeof buffer), 6);
    EXPECT_EQ(bytes(buffer, 6), "after\n");
    EXPECT_EQ(dos::close(h), 0);
}

// The flag alone answers: data that arrive on a pipe after the 26 stay
// there, unread.
TEST_F(text_read_test, a_read_after_ctrl_z_does_not_touch_the_system) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int h = dos::sopen(fifo.c_str(), dos::o_rdonly | dos::o_text, 0644);
    ASSERT_GE(h, 0);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    int peer = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // sees what is left
    ASSERT_GE(peer, 0);

    unit::put_all(writer, "ab\x1a");
    char buffer[64];
    ASSERT_EQ(dos::read(h, buffer, sizeof buffer), 2);
    EXPECT_EQ(bytes(buffer, 2), "ab");
    unit::put_all(writer, "more");
    ::close(writer);  // the data stay for the peer; a faulty read cannot wait
    EXPECT_EQ(dos::read(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(dos::read(h, buffer, 1), 0);
    ASSERT_EQ(::read(peer, buffer, sizeof buffer), 4);
    EXPECT_EQ(bytes(buffer, 4), "more");
    EXPECT_EQ(dos::close(h), 0);
    ::close(peer);
}

// Standard input holds a page at most, in the program's own data: a 13
// that ends the page is decided by the next read, as one that ends a
// gather is, whatever a read asks for.  Standard input a file, and a pipe.
TEST_F(text_read_test, standard_input_decides_a_13_at_the_end_of_its_page) {
    const bytes page_but_one(dos::host::page_size - 1, 'p');
    const bytes raws[] = {page_but_one + "\r\nb", page_but_one + "\r\rb", page_but_one + "\r",
                          page_but_one + "\r\x1a" "b", page_but_one.substr(1) + "\r\n\r\nb"};
    const std::string name = path("in");
    for (const bytes& raw : raws) {
        unit::write_file(name, raw);
        for (bool pipe : {false, true}) {
            for (unsigned n : {512u, dos::host::page_size, 70000u}) {
                SCOPED_TRACE(unit::show(raw.substr(raw.size() - 4)) + (pipe ? " piped" : " a file") +
                             ", reads of " + std::to_string(n));
                int in = -1;
                if (pipe) {
                    int p[2];
                    ASSERT_EQ(::pipe(p), 0);
                    unit::put_all(p[1], raw);  // fits the pipe: no reader needed yet
                    ::close(p[1]);
                    in = p[0];
                } else {
                    in = ::open(name.c_str(), O_RDONLY);
                }
                ASSERT_GE(in, 0);
                const bytes got = unit::in_child(in, [n](int out) {
                    const bytes all = unit::read_all(0, [n] { return n; });
                    if (::write(out, all.data(), all.size()) != static_cast<ssize_t>(all.size()))
                        ::_exit(105);
                });
                ::close(in);
                EXPECT_TRUE(unit::same_bytes(unit::narrowed(raw), got));
            }
        }
    }
}

// A binary handle leaves 26 and 13 10 alone and never sets the flag.
TEST_F(text_read_test, a_binary_handle_passes_bytes_unchanged) {
    const std::string name = path("in");
    const bytes raw = a511 + "\r\n\x1a\r";
    unit::write_file(name, raw);
    int h = dos::sopen(name.c_str(), dos::o_rdonly | dos::o_binary, 0644);
    ASSERT_GE(h, 0);
    for (unsigned n : {1u, 512u}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(dos::lseek(h, 0, dos::seek_set), 0);
        EXPECT_EQ(unit::read_all(h, [n] { return n; }), raw);
        EXPECT_FALSE(dos::_osfile[h] & dos::os_ctrlz);
    }
    EXPECT_EQ(dos::close(h), 0);
}

// Reads the handle n bytes at a time until a read fails or gives 0, at most
// eight reads; gives what each delivered, with "|" between them.
bytes transcript(int handle, unsigned n) {
    bytes out;
    for (int i = 0; i < 8; ++i) {
        bytes chunk(n, '\0');
        int got = dos::read(handle, chunk.data(), n);
        if (i > 0) out += '|';
        if (got <= 0) return out + (got == 0 ? "end" : "failed");
        out += unit::show(chunk.substr(0, static_cast<size_t>(got)));
    }
    return out;
}

// A source whose reading fails once the bytes given are read: a chunk
// that ends in 13 needs the byte after it, and when that read fails the
// whole read fails and delivers nothing of the chunk.  The bytes before a
// failure that needs no read ahead are delivered, in text mode and in
// binary mode: a refill that fails keeps what was read before it.  The
// source is read by name, and as standard input.
TEST_F(text_read_test, a_failed_read_keeps_the_bytes_before_it_unless_a_read_ahead_fails) {
    if (!files::has_proc() || !unit::failing_memory::available())
        GTEST_SKIP() << "reads that fail on cue need /proc/self/mem";
    const struct ahead_case {
        const char* what;
        bool binary;
        bytes before_failure;
        unsigned n;
        std::vector<const char*> reads;  // nullptr: the read fails
    } cases[] = {
        {"13 ends the data", false, "ab\r", 512, {nullptr}},
        {"13 ends a read of 3 twice", false, "xy\rab\r", 3, {"xy\r", nullptr}},
        {"13 ends a read of 3, a byte follows", false, "ab\rc", 3, {"ab\r", "c", nullptr}},
        {"13 10 ends the data", false, "ab\r\n", 512, {"ab\n", nullptr}},
        {"no 13 at the end", false, "ab", 512, {"ab", nullptr}},
        {"binary, 13 ends the data", true, "ab\r", 512, {"ab\r", nullptr}},
        {"binary, reads of 2", true, "ab\r\nc", 2, {"ab", "\r\n", "c", nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes expected;
        for (const char* r : c.reads) {
            if (!expected.empty()) expected += '|';
            expected += r ? unit::show(r) : bytes("failed");
        }
        const unit::failing_memory source(path("page"), c.before_failure);

        const int mode = c.binary ? dos::o_binary : dos::o_text;
        int h = dos::sopen("/proc/self/mem", dos::o_rdonly | mode, 0644);
        ASSERT_GE(h, dos::first_file_handle);
        ASSERT_EQ(dos::lseek(h, source.position(), dos::seek_set), source.position());
        EXPECT_EQ(transcript(h, c.n), expected) << "read by name";
        EXPECT_EQ(dos::close(h), 0);

        const int in = source.open();
        ASSERT_GE(in, 0);
        const unsigned n = c.n;
        const bool binary = c.binary;
        const bytes from_standard_input = unit::in_child(in, [n, binary](int out) {
            if (binary) dos::_osfile[0] &= static_cast<unsigned char>(~dos::os_text);
            const bytes t = transcript(0, n);
            if (::write(out, t.data(), t.size()) != static_cast<ssize_t>(t.size())) ::_exit(105);
        });
        ::close(in);
        EXPECT_EQ(from_standard_input, expected) << "standard input";
    }
}

// A byte read ahead after a 13 on a pipe or a socket is all the next read
// gives: asking for more could wait for bytes not needed yet.  The writer
// sends "a\r", then "\n" once the reader has taken those, then "z" half
// a second later.  Read by name (a FIFO) and as standard input (a socket).
TEST_F(text_read_test, a_byte_held_on_a_pipe_does_not_make_the_next_read_wait) {
    const bytes expected =
        unit::show("a") + "|" + unit::show("\n") + "|" + unit::show("z") + "|end";
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "a socket as standard input" : "a FIFO by name");
        // Only a run in which the writer saw the reader take "a\r" before it
        // sent "\n" shows the rule; one it could not see so (the reader not
        // yet started when it gave up looking) is made again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::atomic<bool> taken_first{false};
            int reader = -1;  // the program's end
            int writer = -1;
            int peer = -1;    // shows what is not yet read
            int h = -1;
            if (socket) {
                int pair[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
                reader = pair[0];
                writer = pair[1];
                peer = ::dup(reader);
            } else {
                const std::string fifo = path("fifo");
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                h = dos::sopen(fifo.c_str(), dos::o_rdonly | dos::o_text, 0644);
                ASSERT_GE(h, dos::first_file_handle);
                writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                ASSERT_GE(writer, 0);
                ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) & ~O_NONBLOCK);
                peer = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            }
            ASSERT_GE(peer, 0);
            std::thread feeder([writer, peer, &taken_first] {
                unit::put_all(writer, "a\r");
                for (int i = 0; i < 500; ++i) {
                    int n = -1;
                    if (::ioctl(peer, FIONREAD, &n) != 0) break;
                    if (n == 0) {
                        taken_first = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                unit::put_all(writer, "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                unit::put_all(writer, "z");
                ::close(writer);
            });
            bytes got;
            if (socket) {
                got = unit::in_child(reader, [writer](int out) {
                    ::close(writer);  // the test's: its end must come when the feeder closes
                    const bytes t = transcript(0, 512);
                    const auto size = static_cast<ssize_t>(t.size());
                    if (::write(out, t.data(), t.size()) != size) ::_exit(105);
                });
                ::close(reader);
            } else {
                got = transcript(h, 512);
                EXPECT_EQ(dos::close(h), 0);
            }
            feeder.join();
            ::close(peer);
            ::unlink(path("fifo").c_str());
            if (got != expected && !taken_first && attempt < 2) continue;
            EXPECT_EQ(got, expected) << (taken_first ? "" : "(the writer did not see \"a\\r\" taken)");
            break;
        }
    }
}

// A console chunk that ends in 13 ends a typed line: the 13 is delivered as
// 10.  In line-editing mode the terminal still holds the line's 10, which
// is read and dropped; in single-key mode nothing more is read.  The
// terminal's own input translation (ICRNL) is off, so a typed 13 comes
// through as itself.  Read with eolnarrow's replacement, that 10 is a 13
// as every other.
TEST_F(text_read_test, a_console_chunk_ending_in_13_ends_the_line) {
    constexpr dos::replacement lf_as_cr{dos::lf, dos::cr};
    const struct console_case {
        const char* what;
        bool line_editing;
        bytes typed;
        std::vector<std::pair<unsigned, const char*>> reads;  // n, delivered
        dos::replacement r = dos::no_replacement;
    } cases[] = {
        {"line editing", true, "ab\r\ncd\r\n", {{3, "ab\n"}, {16, "cd\n"}}},
        {"line editing, 13 10 in the chunk", true, "ab\r\ncd\r\n", {{4, "ab\n"}, {16, "cd\n"}}},
        {"single keys", false, "ab\rxy", {{3, "ab\n"}, {16, "xy"}}},
        {"line editing, 10 as 13", true, "ab\r\ncd\r\n", {{3, "ab\r"}, {16, "cd\r"}}, lf_as_cr},
        {"single keys, 10 as 13", false, "ab\rx\ny", {{3, "ab\r"}, {16, "x\ry"}}, lf_as_cr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (!c.line_editing) {
            t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        }
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
        unit::put_all(master, c.typed);
        // The terminal takes typed bytes in a little later; a read must
        // find them all there.
        int queued = 0;
        for (int wait = 0; wait < 500 && queued != static_cast<int>(c.typed.size()); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(::ioctl(slave, FIONREAD, &queued), 0);
        }
        ASSERT_EQ(queued, static_cast<int>(c.typed.size()));

        bytes expected;
        for (const auto& r : c.reads) expected += unit::show(r.second) + "|";
        const auto reads = c.reads;
        const dos::replacement replacement = c.r;
        const bytes got = unit::in_child(slave, [&reads, replacement](int out) {
            ::alarm(10);  // a read that waits for more than was typed ends the child
            bytes delivered;
            for (const auto& r : reads) {
                bytes chunk(r.first, '\0');
                int n = dos::read_replacing(0, chunk.data(), r.first, replacement);
                delivered += n < 0 ? bytes("failed")
                                   : unit::show(chunk.substr(0, static_cast<size_t>(n)));
                delivered += "|";
            }
            const auto size = static_cast<ssize_t>(delivered.size());
            if (::write(out, delivered.data(), delivered.size()) != size) ::_exit(105);
        });
        EXPECT_EQ(got, expected);
        ::close(slave);
        ::close(master);
    }
}

}  // namespace
