// Files past 2 GiB and 4 GiB, which a 32-bit system opens, reads, writes
// and seeks only with 64-bit file positions.  The source is sparse: a hole
// with line ends at the start, across each boundary and near the end, so
// that it costs no disk; the destination is compared with what it must
// hold a piece at a time, never held whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr long long gib = 1LL << 30;
constexpr long long source_size = 4 * gib + 64 * 1024;

// Bytes at a position of a file that is zero everywhere else.
struct island {
    long long at;
    bytes text;
};

// A CR LF pair across each boundary, lone CRs and LFs, and a Ctrl-Z past
// 4 GiB, where the narrowing ends its copy and the widening goes on.
const std::vector<island> source_layout = {
    {0, "head\rone\r\ntwo\n"},
    {2 * gib - 1, "\r\n"},
    {4 * gib - 1, "\r\n"},
    {4 * gib + 32 * 1024, bytes("end\r\n\x1a after", 12)},
    {source_size - 5, "tail\r"},
};

// What the destination must hold: each island converted on its own (the
// zeros around them convert to themselves), shifted by what the islands
// before it gained or lost; a Ctrl-Z the conversion stops at ends it.
std::vector<island> destination_layout(const program& p, long long* size) {
    std::vector<island> out;
    long long shift = 0;
    for (const island& i : source_layout) {
        const bytes converted = p.convert(i.text);
        out.push_back({i.at + shift, converted});
        // A byte after the island that is not copied: the copy ended in it.
        if (p.convert(i.text + "x").size() == converted.size()) {
            *size = i.at + shift + static_cast<long long>(converted.size());
            return out;
        }
        shift += static_cast<long long>(converted.size()) - static_cast<long long>(i.text.size());
    }
    *size = source_size + shift;
    return out;
}

void write_sparse(const std::string& name, const std::vector<island>& layout, long long size) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << "a sparse file of " << size;
    for (const island& i : layout)
        ASSERT_EQ(::pwrite(fd, i.text.data(), i.text.size(), static_cast<off_t>(i.at)),
                  static_cast<ssize_t>(i.text.size()));
    ASSERT_EQ(::close(fd), 0);
}

// Where the file first differs from the layout ("" when it does not): its
// size, each island, then (zeros_too) the zeros between them, which cmp
// compares with /dev/zero at this machine's own speed, even where the
// programs and this test run under an emulator.
std::string differs(const std::string& name, const std::vector<island>& layout, long long size,
                    bool zeros_too) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return "cannot stat " + name;
    if (st.st_size != size)
        return "size " + std::to_string(st.st_size) + " instead of " + std::to_string(size);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + name;
    std::string why;
    for (const island& i : layout) {
        bytes got(i.text.size(), '\0');
        const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(i.at));
        if (n != static_cast<ssize_t>(got.size()) || got != i.text) {
            why = "at " + std::to_string(i.at) + ": " + show(got) + " instead of " + show(i.text);
            break;
        }
    }
    ::close(fd);
    long long from = 0;
    for (std::size_t k = 0; zeros_too && k <= layout.size() && why.empty(); ++k) {
        const long long to = k < layout.size() ? layout[k].at : size;
        if (to > from) {
            command c;
            c.path = "cmp";
            c.args = {"-n", std::to_string(to - from), "-i", std::to_string(from) + ":0", name,
                      "/dev/zero"};
            c.on_this_machine = true;
            c.limit = 60s;
            const result r = run(c);
            if (r.status != 0) why = "zeros from " + std::to_string(from) + ": " + r.out + r.err;
        }
        if (k < layout.size()) from = layout[k].at + static_cast<long long>(layout[k].text.size());
    }
    return why;
}

bool has_room(const std::string& folder, long long bytes_needed) {
    struct statvfs vfs;
    return ::statvfs(folder.c_str(), &vfs) == 0 &&
           static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize) >=
               bytes_needed;
}

// Room for one destination, and some to spare; ctest may run every large
// test at once.
constexpr long long room_for_one = source_size + gib;
constexpr long long large_tests = 3;

class large_file : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    // Memory rather than the disk where there is room: the 4 GiB written
    // and synced then cost no disk time.  The source is a hole, so only
    // the destination takes room.  Where the room would not hold every
    // large test's destination at once, the tests take it in turn: each
    // holds a lock on the folder itself (which leaves nothing behind) for
    // its whole run.
    void SetUp() override {
        const std::string shm = "/dev/shm", other = folder_test::parent();
        if (has_room(shm, large_tests * room_for_one)) {
            parent_ = shm;
        } else {
            parent_ = has_room(shm, room_for_one) ? shm : other;
            lock_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(lock_, 0) << parent_;
            while (::flock(lock_, LOCK_EX) != 0) ASSERT_EQ(errno, EINTR) << "flock " << parent_;
        }
        folder_test::SetUp();
    }
    void TearDown() override {
        folder_test::TearDown();
        if (lock_ >= 0) ::close(lock_);
    }
    std::string parent() const override { return parent_; }

private:
    std::string parent_;
    int lock_ = -1;
};

TEST_P(large_file, converts_past_4_gib_exactly) {
    if (!has_room(dir(), room_for_one)) GTEST_SKIP() << "no room for a 4 GiB file in " << dir();
    const program& p = *GetParam();
    write_sparse(path("in"), source_layout, source_size);
    long long size = 0;
    const std::vector<island> expected = destination_layout(p, &size);
    ASSERT_GT(size, 4 * gib);

    command c = command_for(p, {"in", "out"}, input::null());
    c.limit = 240s;  // an emulated 32-bit ARM copies some 100 MB a second
    expect_run(run(c), signoff(p), 0);
    EXPECT_EQ(differs(path("out"), expected, size, true), "") << "in the destination";
    EXPECT_EQ(differs(path("in"), source_layout, source_size, false), "")
        << "the source must stay";
    EXPECT_EQ(snapshot(dir()).size(), 2u) << "only the destination is made";
}

INSTANTIATE_TEST_SUITE_P(, large_file, ::testing::ValuesIn(both), program_name);
// Named at once, the bytes the run wrote are counted against the file's
// size at the end: past 2 GiB too, on a 32-bit system as well.
INSTANTIATE_TEST_SUITE_P(named_at_once, large_file, ::testing::Values(&eolwiden_named_at_once),
                         program_name);

}  // namespace
}  // namespace e2e
