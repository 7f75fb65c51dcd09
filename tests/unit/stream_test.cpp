// The stream layer on real files: opening, buffered writing with the
// text-mode line end, reading, the indicators, and failed write-outs.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "common/host/host.h"
#include "common/stream.h"
#include "tests/unit/support.h"
#include "tests/common/system.h"

namespace {

using unit::bytes;

class stream_test : public unit::temp_dir_test {};

// Writes data through a fresh stream one character at a time; gives fclose's
// result.
int put_through(const std::string& name, const char* mode, const bytes& data) {
    dos::_iobuf* s = dos::fopen(name.c_str(), mode);
    if (s == nullptr) {
        ADD_FAILURE() << "fopen " << name << " " << mode;
        return -1;
    }
    for (unsigned char c : data) dos::putc(c, s);
    return dos::fclose(s);
}

// Everything a stream delivers up to its first -1.
bytes get_through(dos::_iobuf* s) {
    bytes out;
    for (int ch; (ch = dos::getc(s)) != dos::eof;) out += static_cast<char>(ch);
    return out;
}

// While one lives, stream buffers come from a source that has no memory
// to give.
class no_memory {
public:
    no_memory() : saved_(dos::allocate_buffer) {
        dos::allocate_buffer = [](unsigned) -> void* { return nullptr; };
    }
    ~no_memory() { dos::allocate_buffer = saved_; }
    no_memory(const no_memory&) = delete;
    no_memory& operator=(const no_memory&) = delete;

private:
    void* (*saved_)(unsigned);
};

// What a peer end of a FIFO finds waiting in it.
int waiting_in(int fifo_end) {
    int n = -1;
    EXPECT_EQ(::ioctl(fifo_end, FIONREAD, &n), 0);
    return n;
}

mode_t mode_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st.st_mode & 07777;
}

TEST_F(stream_test, text_write_gives_cr_lf_for_each_lf_and_appends_nothing) {
    const bytes a511(511, 'a');
    struct written {
        const char* what;
        bytes data;
        bytes text_file;  // what "w" leaves; "wb" leaves the data itself
    } cases[] = {
        {"nothing", "", ""},
        {"no line end at the end", "abc", "abc"},
        {"lf at the end", "a\n", "a\r\n"},
        {"cr, Ctrl-Z and lf", "\r\x1a\n\n\r", "\r\x1a\r\n\r\n\r"},
        {"lf as the 512th byte, written out at fclose", a511 + "\n", a511 + "\r\n"},
        {"lf as the 512th byte, written out when the buffer overflows", a511 + "\nb\n",
         a511 + "\r\nb\r\n"},
        {"lf as the 1024th byte", bytes(1023, 'c') + "\nz", bytes(1023, 'c') + "\r\nz"},
        {"lf as the 513th byte", bytes(512, 'd') + "\n", bytes(512, 'd') + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = path("out");
        for (const char* mode : {"w", "wb"}) {
            SCOPED_TRACE(mode);
            ASSERT_EQ(put_through(name, mode, c.data), 0);
            EXPECT_EQ(unit::read_file(name), mode[1] == 'b' ? c.data : c.text_file);
        }
    }
}

// Data reach the handle only when the buffer overflows and at fclose; a
// FIFO shows each write as it is made.
TEST_F(stream_test, writes_out_a_full_block_only_when_the_next_character_comes) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    dos::_iobuf* s = dos::fopen(fifo.c_str(), "w");
    ASSERT_NE(s, nullptr);

    char got[2048];
    for (int i = 0; i < 511; ++i) dos::putc('a', s);
    dos::putc('\n', s);
    EXPECT_EQ(::read(reader, got, sizeof got), -1) << "a full buffer was written out early";
    dos::putc('b', s);
    ASSERT_EQ(::read(reader, got, sizeof got), 513);
    EXPECT_EQ(bytes(got, 513), bytes(511, 'a') + "\r\n");
    EXPECT_EQ(::read(reader, got, sizeof got), -1);
    EXPECT_EQ(dos::fclose(s), 0);
    ASSERT_EQ(::read(reader, got, sizeof got), 1);
    EXPECT_EQ(got[0], 'b');
    EXPECT_EQ(::read(reader, got, sizeof got), 0) << "fclose left the FIFO open";
    ::close(reader);
}

TEST_F(stream_test, fopen_succeeds_and_fails_as_the_name_and_mode_require) {
    constexpr int any_error = -1;
    constexpr int not_exists = -2;  // fails, but not as an existing name
    const bytes keep = "keep\r\n";
    struct open_case {
        const char* what;
        const char* name;  // in a folder holding file, readonly, dir, link
        const char* mode;
        bool opens;
        int error;              // _doserrno after a failure
        const char* untouched;  // a name that must still hold keep
    } cases[] = {
        {"read a missing file", "missing", "r", false, dos::e_file_not_found, nullptr},
        {"read a directory", "dir", "r", false, any_error, nullptr},
        {"read a dangling link", "link", "rb", false, dos::e_file_not_found, nullptr},
        {"read the null device", "/dev/null", "r", true, 0, nullptr},
        {"read a read-only file", "readonly", "r", true, 0, "readonly"},
        {"read a file in binary", "file", "rb", true, 0, "file"},
        {"write a read-only file", "readonly", "w", false, dos::e_access_denied, "readonly"},
        {"write into a missing folder", "nowhere/new", "w", false, any_error, nullptr},
        {"write a directory", "dir", "wb", false, any_error, nullptr},
        {"create a missing file exclusively", "new", "wx", true, 0, nullptr},
        {"create over a file exclusively", "file", "wx", false, dos::e_file_exists, "file"},
        {"create over a file exclusively, binary", "file", "wbx", false, dos::e_file_exists,
         "file"},
        {"create over a read-only file exclusively", "readonly", "wx", false,
         dos::e_file_exists, "readonly"},
        {"create over a dangling link exclusively", "link", "wx", false, dos::e_file_exists,
         nullptr},
        {"create over a directory exclusively", "dir", "wx", false, not_exists, nullptr},
        {"exclusive reading is no mode", "file", "rx", false, 0, "file"},
        {"append is no mode", "file", "a", false, 0, "file"},
        {"an empty mode", "file", "", false, 0, "file"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no case sees another's leftovers.
        const std::string dir = path("case" + std::to_string(n++));
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        unit::write_file(dir + "/file", keep);
        unit::write_file(dir + "/readonly", keep);
        ASSERT_EQ(::chmod((dir + "/readonly").c_str(), 0444), 0);
        ASSERT_EQ(::mkdir((dir + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);

        const std::string name = c.name[0] == '/' ? c.name : dir + "/" + c.name;
        dos::_doserrno = 0;
        dos::_iobuf* s = dos::fopen(name.c_str(), c.mode);
        EXPECT_EQ(s != nullptr, c.opens);
        if (s != nullptr) {
            EXPECT_EQ(dos::fclose(s), 0);
        } else if (c.error == not_exists) {
            EXPECT_NE(dos::_doserrno, dos::e_file_exists);
            EXPECT_NE(dos::_doserrno, 0);
        } else if (c.error == any_error) {
            EXPECT_NE(dos::_doserrno, 0);
        } else if (c.error != 0) {
            EXPECT_EQ(dos::_doserrno, c.error);
        }
        if (c.untouched) {
            EXPECT_EQ(unit::read_file(dir + "/" + c.untouched), keep);
        }
        EXPECT_FALSE(unit::exists(dir + "/target")) << "followed the dangling link";
        EXPECT_FALSE(unit::exists(dir + "/nowhere"));
        struct stat st {};
        EXPECT_EQ(::lstat((dir + "/dir").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

// Truncation empties the file in place: the same file, its mode kept.
TEST_F(stream_test, write_empties_an_existing_file_in_place) {
    const std::string name = path("old");
    for (const char* mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        unit::write_file(name, "old contents\r\n");
        ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(name.c_str(), &before), 0);

        dos::_iobuf* s = dos::fopen(name.c_str(), mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(dos::fclose(s), 0);

        struct stat after {};
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
    }
}

// Even a mask that takes the owner's write permission leaves the file
// writable by the run that made it.
TEST_F(stream_test, a_created_file_gets_0644_less_the_umask) {
    const mode_t saved = ::umask(0);
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        ::umask(mask);
        for (const char* mode : {"w", "wb", "wx"}) {
            SCOPED_TRACE(std::string(mode) + " umask " + std::to_string(mask));
            const std::string name = path(std::string("new-") + mode + std::to_string(mask));
            dos::_iobuf* s = dos::fopen(name.c_str(), mode);
            ASSERT_NE(s, nullptr);
            if (mode[1] == 'x')
                EXPECT_FALSE(unit::exists(name)) << "an exclusive file is named only when closed";
            else
                EXPECT_EQ(unit::read_file(name), "") << "opening wrote something";
            dos::putc('a', s);
            EXPECT_EQ(dos::fclose(s), 0);
            EXPECT_EQ(unit::read_file(name), "a");
            EXPECT_EQ(mode_of(name), 0644u & ~mask);
        }
    }
    ::umask(saved);
}

// The permission asked of sopen is the one a new file gets, exclusive or
// not, less the umask.
TEST_F(stream_test, sopen_creates_with_the_permission_given) {
    const mode_t saved = ::umask(022);
    for (int exclusive : {0, dos::o_excl}) {
        for (int permission : {0600, 0640, 0666}) {
            SCOPED_TRACE(std::to_string(exclusive) + " " + std::to_string(permission));
            const std::string name = path("new" + std::to_string(exclusive + permission));
            int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | exclusive,
                               permission);
            ASSERT_GE(h, 0);
            EXPECT_EQ(dos::close(h), 0);
            EXPECT_EQ(mode_of(name), static_cast<mode_t>(permission) & ~mode_t{022});
        }
    }
    ::umask(saved);
}

// One write larger than the host gathers, on top of a few bytes gathered
// already, reaches the file whole and in order.
TEST_F(stream_test, a_binary_write_of_several_gathers_arrives_whole) {
    const std::string name = path("large");
    bytes data(3 * dos::host::gather_size + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_binary, 0644);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::write(h, data.data(), 5), 5);
    const auto rest = static_cast<unsigned>(data.size() - 5);
    EXPECT_EQ(dos::write(h, data.data() + 5, rest), static_cast<int>(rest));
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_TRUE(unit::same_bytes(data, unit::read_file(name)));
}

// A read-only file opens for reading only; its handle refuses to write.
TEST_F(stream_test, the_handle_of_a_read_only_file_refuses_writes) {
    const std::string name = path("kept");
    unit::write_file(name, "keep");
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    for (int mode : {dos::o_text, dos::o_binary}) {
        int h = dos::sopen(name.c_str(), dos::o_rdonly | mode, 0644);
        ASSERT_GE(h, 0);
        dos::_doserrno = 0;
        EXPECT_EQ(dos::write(h, "x", 1), -1);
        EXPECT_EQ(dos::_doserrno, dos::e_access_denied);
        EXPECT_EQ(dos::close(h), 0);
    }
    EXPECT_EQ(unit::read_file(name), "keep");
}

TEST_F(stream_test, binary_read_delivers_every_byte_value_and_goes_on) {
    bytes data;
    for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    data += "\x1a\r\n\r\xff";
    data += bytes(510 - data.size(), 'x');
    data += "\x1a\r\n\r";  // across the first block boundary
    data += bytes(1, '\0') + "\x1a";
    const std::string name = path("bin");
    unit::write_file(name, data);

    dos::_iobuf* s = dos::fopen(name.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(unit::same_bytes(data, get_through(s)));
    EXPECT_TRUE(dos::feof(s));
    EXPECT_FALSE(dos::ferror(s));
    EXPECT_EQ(dos::fclose(s), 0);
}

// The end-of-file indicator comes from a refill that got nothing; it stays,
// and does not keep the next refill from reading again: what was added to
// a file since is read, the null device stays empty.
TEST_F(stream_test, an_empty_source_ends_at_the_first_read_and_a_later_read_tries_again) {
    const struct empty_case {
        const char* name;  // "empty": a file in the test's folder
        const char* mode;
        bytes added;  // appended after the first end
    } cases[] = {
        {"empty", "r", "xy"},
        {"empty", "rb", "xy"},
        {"/dev/null", "r", ""},
        {"/dev/null", "rb", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        const std::string name = c.name[0] == '/' ? c.name : path(c.name);
        if (c.name[0] != '/') unit::write_file(name, "");
        dos::_iobuf* s = dos::fopen(name.c_str(), c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(dos::feof(s)) << "set before any read";
        EXPECT_EQ(dos::getc(s), dos::eof);
        EXPECT_TRUE(dos::feof(s));
        EXPECT_FALSE(dos::ferror(s));

        if (!c.added.empty()) {
            int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            unit::put_all(fd, c.added);
            ::close(fd);
        }
        EXPECT_TRUE(unit::same_bytes(c.added, get_through(s)));
        EXPECT_TRUE(dos::feof(s));
        EXPECT_FALSE(dos::ferror(s));
        EXPECT_EQ(dos::fclose(s), 0);
    }
}

// The process's own memory cannot be read from its start: a failed read
// is an error, not the end of the file.
TEST_F(stream_test, a_failed_read_sets_the_error_indicator_only) {
    if (!files::has_proc()) GTEST_SKIP() << "a read that fails needs /proc/self/mem";
    for (const char* mode : {"r", "rb"}) {
        SCOPED_TRACE(mode);
        dos::_iobuf* s = dos::fopen("/proc/self/mem", mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(dos::getc(s), dos::eof);
        EXPECT_TRUE(dos::ferror(s));
        EXPECT_FALSE(dos::feof(s));
        EXPECT_EQ(dos::getc(s), dos::eof);
        EXPECT_FALSE(dos::feof(s));
        EXPECT_EQ(dos::fclose(s), 0);
    }
}

// The full device takes nothing: the first write-out fails, sets the error
// indicator, and so does the one at fclose.
TEST_F(stream_test, a_failed_write_out_sets_the_error_indicator_and_fclose_fails) {
    for (const char* mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        dos::_iobuf* s = dos::fopen("/dev/full", mode);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < 512; ++i) {
            const char c = i % 64 == 63 ? '\n' : 'a';
            EXPECT_EQ(dos::putc(c, s), c);
        }
        EXPECT_FALSE(dos::ferror(s)) << "nothing has been written out yet";
        EXPECT_EQ(dos::putc('b', s), dos::eof);
        EXPECT_TRUE(dos::ferror(s));
        for (int i = 0; i < 100; ++i) dos::putc('c', s);
        EXPECT_TRUE(dos::ferror(s));
        EXPECT_EQ(dos::fclose(s), -1);
    }
}

// A device that takes nothing: a write of one byte, which the handle
// hands on at once, gives -1, not 0, in both modes (in text mode a 10 is
// two bytes to the system).
TEST_F(stream_test, a_one_byte_write_to_the_full_device_gives_minus_1) {
    for (int mode : {dos::o_binary, dos::o_text}) {
        for (const char* one : {"x", "\n"}) {
            SCOPED_TRACE(std::string(mode == dos::o_binary ? "binary " : "text ") +
                         unit::show(one));
            int h = dos::sopen("/dev/full", dos::o_wronly | mode, 0644);
            ASSERT_GE(h, 0);
            EXPECT_EQ(dos::write(h, one, 1), -1);
            dos::close(h);
        }
    }
}

// A write that fell short at the file-size limit lost data for good: a
// later write that succeeds (the limit raised meanwhile) does not make up
// for it, and the file that was to be created is left out at close.
TEST_F(stream_test, a_write_that_fell_short_fails_the_close_though_a_later_write_succeeds) {
    const rlim_t limit = dos::host::gather_size + 1000;
    for (int mode : {dos::o_binary, dos::o_text}) {
        SCOPED_TRACE(mode == dos::o_binary ? "binary" : "text");
        const std::string name = path(mode == dos::o_binary ? "binary" : "text");
        int null_in = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null_in, 0);
        bytes report = unit::in_child(null_in, [&](int out) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, RLIM_INFINITY};
            if (::getrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            r.rlim_cur = limit;
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_excl | mode,
                               0644);
            if (h < 0) ::_exit(103);
            const bytes data(3 * dos::host::gather_size, 'a');
            const auto size = static_cast<unsigned>(data.size());
            const int first = dos::write(h, data.data(), size);
            r.rlim_cur = r.rlim_max;
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            const int second = dos::write(h, "tail", 4);
            dos::_doserrno = 0;
            const int closed = dos::close(h);
            const char findings[] = {first != static_cast<int>(size) ? 'S' : '-',
                                     second == 4 ? 'W' : '-', closed == -1 ? 'F' : '-',
                                     dos::_doserrno == dos::e_write_fault ? 'L' : '-'};
            if (::write(out, findings, sizeof findings) != sizeof findings) ::_exit(104);
        });
        ::close(null_in);
        EXPECT_EQ(report, "SWFL") << "fell short, wrote later, close failed, data lost";
        EXPECT_FALSE(unit::exists(name)) << "a file with lost data got its name";
    }
}

// A file that reaches the size limit: the loss shows at a later write-out
// or at the latest at fclose, and the file holds what fitted.
TEST_F(stream_test, a_file_over_the_size_limit_reports_the_failed_write) {
    constexpr long limit = 100000;
    struct sized {
        const char* what;
        const char* mode;
        long length;
        bool error_before_fclose;  // the loss already shows while writing
    } cases[] = {
        {"text, beyond the limit by far", "w", 3 * limit, true},
        {"binary, beyond the limit by far", "wb", 3 * limit, true},
        {"text, just beyond the limit", "w", limit + 1, false},
        {"binary, just beyond the limit", "wb", limit + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = path("limited");
        int null_in = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null_in, 0);
        bytes report = unit::in_child(null_in, [&](int out) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            dos::_iobuf* s = dos::fopen(name.c_str(), c.mode);
            if (s == nullptr) ::_exit(103);
            for (long i = 0; i < c.length; ++i) dos::putc('a', s);
            char findings[2] = {dos::ferror(s) ? 'E' : '-', dos::fclose(s) == -1 ? 'F' : '-'};
            if (::write(out, findings, 2) != 2) ::_exit(104);
        });
        ::close(null_in);
        ASSERT_EQ(report.size(), 2u);
        if (c.error_before_fclose) {
            EXPECT_EQ(report[0], 'E') << "no error indicator";
        }
        EXPECT_EQ(report[1], 'F') << "fclose reported success";
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, limit);
    }
}

// A write-out that the system takes only in part sets the error indicator,
// in text and in binary mode, as one it takes nothing of does.  Standard
// output is a file at its size limit, which a standard handle writes at
// once: of the 512 characters written out, 100 go.
TEST_F(stream_test, a_write_out_the_system_takes_in_part_sets_the_error_indicator) {
    constexpr rlim_t limit = 100;
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string name = path(binary ? "binary" : "text");
        int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        int null_in = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null_in, 0);
        const bytes report = unit::in_child(null_in, [binary](int findings) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            if (binary) dos::_osfile[1] &= static_cast<unsigned char>(~dos::os_text);
            for (int i = 0; i < dos::bufsiz; ++i) dos::putc('a', dos::std_out);
            const bool before = dos::ferror(dos::std_out) != 0;
            const int put = dos::putc('b', dos::std_out);  // writes the 512 out
            const char seen[] = {before ? 'E' : '-', put == dos::eof ? 'F' : '-',
                                 dos::ferror(dos::std_out) ? 'E' : '-'};
            if (::write(findings, seen, sizeof seen) != sizeof seen) ::_exit(104);
        }, out);
        ::close(null_in);
        ::close(out);
        EXPECT_EQ(report, "-FE") << "no error yet; the write-out failed and set the indicator";
        EXPECT_EQ(unit::read_file(name), bytes(limit, 'a')) << "the case does not split as meant";
    }
}

// A text-mode write that the system takes only part of gives the count of
// the caller's bytes whose translation went out whole, never counting the
// added 13s.  A pipe takes each system write of up to PIPE_BUF bytes whole
// or not at all, so a full non-blocking one stops the write between two of
// them; a file at its size limit stops it at any byte: between the 13 and
// the 10 of a line end, or just after one.  The writes go to standard
// output, so that the file's size limit meets them as they are made.
TEST_F(stream_test, a_partial_text_write_counts_the_bytes_that_went_whole) {
    bytes data;
    while (data.size() < 300000) data += bytes(99, 'x') + "\n";  // more than a pipe holds
    struct partial_case {
        const char* what;
        bool pipe;
        long limit;        // a file's size limit
        bool in_line_end;  // the system takes the 13 of a line end, not its 10
    } cases[] = {
        {"a non-blocking pipe that fills", true, 0, false},
        {"a file at its size limit, in a line end", false, 5 * 101 + 100, true},
        {"a file at its size limit, after a line end", false, 6 * 101, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int out[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(files::make_pipe(out, O_NONBLOCK), 0);
        } else {
            out[1] = ::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(out[1], 0);
        }
        int null_in = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null_in, 0);
        const long limit = c.limit;
        bytes report = unit::in_child(null_in, [&data, limit](int findings) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (limit != 0 && ::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(102);
            int count = dos::write(1, data.data(), static_cast<unsigned>(data.size()));
            if (::write(findings, &count, sizeof count) != sizeof count) ::_exit(104);
        }, out[1]);
        ::close(null_in);
        ::close(out[1]);
        bytes arrived;
        if (c.pipe) {
            char chunk[4096];
            for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
                arrived.append(chunk, static_cast<size_t>(n));
            ::close(out[0]);
        } else {
            arrived = unit::read_file(path("out"));
        }

        int count = 0;
        ASSERT_EQ(report.size(), sizeof count);
        std::memcpy(&count, report.data(), sizeof count);
        ASSERT_GT(count, 0);
        ASSERT_LT(static_cast<size_t>(count), data.size()) << "the system took it all";
        const bytes whole = unit::widened(data.substr(0, static_cast<size_t>(count)));
        const bytes one_more = unit::widened(data.substr(0, static_cast<size_t>(count) + 1));
        EXPECT_TRUE(unit::same_bytes(whole, arrived.substr(0, whole.size())));
        EXPECT_LT(arrived.size(), one_more.size()) << "a byte that went whole is not counted";
        EXPECT_TRUE(unit::same_bytes(unit::widened(data).substr(0, arrived.size()), arrived));
        EXPECT_EQ(arrived.back() == '\r', c.in_line_end) << "the case does not split as meant";
    }
}

// A stream opened for writing reads nothing: getc gives -1 and sets the
// error indicator, without reading the handle, even where the handle
// could be read (standard output a socket with a byte waiting); what is
// put afterwards still reaches the file.
TEST_F(stream_test, getc_on_a_write_stream_gives_eof_and_sets_the_error_indicator) {
    const std::string name = path("out");
    dos::_iobuf* s = dos::fopen(name.c_str(), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dos::getc(s), dos::eof);
    EXPECT_TRUE(dos::ferror(s));
    EXPECT_FALSE(dos::feof(s));
    EXPECT_EQ(dos::putc('a', s), 'a');
    dos::fclose(s);
    EXPECT_EQ(unit::read_file(name), "a");

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    unit::put_all(pair[1], "q");
    int null_in = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_in, 0);
    const bytes report = unit::in_child(null_in, [](int out) {
        const int ch = dos::getc(dos::std_out);
        const char findings[] = {ch == dos::eof ? 'E' : static_cast<char>(ch),
                                 dos::ferror(dos::std_out) ? 'R' : '-',
                                 dos::feof(dos::std_out) ? 'F' : '-'};
        if (::write(out, findings, sizeof findings) != sizeof findings) ::_exit(104);
    }, pair[0]);
    ::close(null_in);
    EXPECT_EQ(report, "ER-") << "end, error indicator, no end-of-file indicator";
    int waiting = -1;
    EXPECT_EQ(::ioctl(pair[0], FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 1) << "the byte on the socket was read";
    ::close(pair[0]);
    ::close(pair[1]);
}

// Without memory for a buffer a stream falls back on the one byte beside
// it, and translates as it does with a full buffer; fclose, which must not
// release that byte, succeeds, and the next stream works as well.
TEST_F(stream_test, without_memory_a_stream_reads_and_writes_through_one_byte) {
    const bytes raw = "a\r\nb\r\r\nc\rd\n\r\n\r\x1a\r\n";
    const std::string in_name = path("in");
    unit::write_file(in_name, raw);
    struct one_byte_case {
        const char* mode;
        bytes read;     // what reading the file delivers
        bytes written;  // what writing that back leaves
    } cases[] = {
        {"t", "a\nb\r\nc\rd\n\n\r", "a\r\nb\r\r\nc\rd\r\n\r\n\r"},
        {"b", raw, raw},  // a binary stream works in the handle's own buffer
    };
    const no_memory none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        dos::_iobuf* in = dos::fopen(in_name.c_str(), (std::string("r") + c.mode).c_str());
        ASSERT_NE(in, nullptr);
        const bytes got = get_through(in);
        EXPECT_EQ(unit::show(got), unit::show(c.read));
        EXPECT_TRUE(dos::feof(in));
        EXPECT_FALSE(dos::ferror(in));
        EXPECT_EQ(dos::fclose(in), 0);

        const std::string out_name = path(std::string("out-") + c.mode);
        ASSERT_EQ(put_through(out_name, (std::string("w") + c.mode).c_str(), got), 0);
        EXPECT_EQ(unit::show(unit::read_file(out_name)), unit::show(c.written));
    }
}

// The FIFO shows each system call as it is made: a one-byte buffer reads
// one character at a time and writes each one out when the next comes.
TEST_F(stream_test, without_memory_every_character_is_its_own_read_and_write) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const no_memory none;
    const bytes data = "ab\nc";
    {
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        dos::_iobuf* s = dos::fopen(fifo.c_str(), "w");
        ASSERT_NE(s, nullptr);
        bytes seen;
        char got[16];
        for (unsigned char c : data) {
            dos::putc(c, s);
            for (ssize_t n; (n = ::read(reader, got, sizeof got)) > 0;)
                seen.append(got, static_cast<size_t>(n));
            seen += '|';
        }
        EXPECT_EQ(dos::fclose(s), 0);
        for (ssize_t n; (n = ::read(reader, got, sizeof got)) > 0;)
            seen.append(got, static_cast<size_t>(n));
        EXPECT_EQ(unit::show(seen), unit::show("|a|b|\r\n|c"));
        ::close(reader);
    }
    {
        dos::_iobuf* s = dos::fopen(fifo.c_str(), "r");
        ASSERT_NE(s, nullptr);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        unit::put_all(writer, data);
        ::close(writer);
        int peer = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // sees what is left
        ASSERT_GE(peer, 0);
        for (size_t i = 0; i < data.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(dos::getc(s), static_cast<unsigned char>(data[i]));
            EXPECT_EQ(waiting_in(peer), static_cast<int>(data.size() - i - 1));
        }
        EXPECT_EQ(dos::getc(s), dos::eof);
        EXPECT_EQ(dos::fclose(s), 0);
        ::close(peer);
    }
}

}  // namespace
