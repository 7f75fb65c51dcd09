// lseek from each origin: the position is the caller's, whatever the
// handle has read ahead of it or gathered behind it.
#include <string>

#include "common/handle.h"
#include "tests/unit/support.h"

namespace {

using unit::bytes;

class seek_test : public unit::temp_dir_test {};

// Reads exactly n bytes of a binary handle, or fails the test.
bytes take(int h, unsigned n) {
    bytes got(n, '\0');
    EXPECT_EQ(dos::read(h, got.data(), n), static_cast<int>(n));
    return got;
}

// A file is read a gather at a time, so the system's position is far past
// the caller's after a few bytes: each origin must count from the caller's.
TEST_F(seek_test, a_read_handle_moves_from_where_its_reader_is) {
    bytes data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
    const std::string name = path("in");
    unit::write_file(name, data);
    const long size = static_cast<long>(data.size());
    int h = dos::sopen(name.c_str(), dos::o_rdonly | dos::o_binary, 0644);
    ASSERT_GE(h, 0);
    EXPECT_EQ(take(h, 10), data.substr(0, 10));
    struct seek_case {
        long offset;
        int origin;
        long position;
    } cases[] = {
        {0, dos::seek_cur, 10},        // where the reader is, not the system
        {5, dos::seek_cur, 15},
        {-15, dos::seek_cur, 0},
        {-26, dos::seek_end, size - 26},
        {0, dos::seek_end, size},
        {777, dos::seek_set, 777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        ASSERT_EQ(dos::lseek(h, c.offset, c.origin), c.position);
        const unsigned n = c.position + 3 <= size ? 3 : 0;
        EXPECT_EQ(take(h, n), data.substr(static_cast<size_t>(c.position), n));
        ASSERT_EQ(dos::lseek(h, -static_cast<long>(n), dos::seek_cur), c.position);
    }
    EXPECT_EQ(dos::lseek(h, -1, dos::seek_set), -1);
    EXPECT_EQ(dos::close(h), 0);
}

// Gathered writes reach the file before the position moves, and what is
// written after lands where the position says.
TEST_F(seek_test, a_write_handle_writes_out_before_it_moves) {
    const std::string name = path("out");
    int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_trunc | dos::o_binary,
                       0644);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::write(h, "0123456789", 10), 10);
    EXPECT_EQ(dos::lseek(h, 0, dos::seek_cur), 10);
    EXPECT_EQ(dos::lseek(h, 0, dos::seek_end), 10);
    EXPECT_EQ(dos::lseek(h, 2, dos::seek_set), 2);
    ASSERT_EQ(dos::write(h, "ab", 2), 2);
    EXPECT_EQ(dos::lseek(h, -1, dos::seek_end), 9);
    ASSERT_EQ(dos::write(h, "Z", 1), 1);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(unit::read_file(name), "01ab45678Z");
}

// Positions past 2 GiB and 4 GiB, which 32-bit systems hold only in 64
// bits: a write lands there, leaving a hole, and a read finds it there.
TEST_F(seek_test, positions_pass_4_gib) {
    constexpr long long gib = 1024LL * 1024 * 1024;
    const std::string name = path("big");
    int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_trunc | dos::o_binary,
                       0644);
    ASSERT_GE(h, 0);
    for (long long at : {2 * gib + 1, 4 * gib + 2}) {
        SCOPED_TRACE(std::to_string(at));
        ASSERT_EQ(dos::lseek(h, at, dos::seek_set), at);
        ASSERT_EQ(dos::write(h, "xy", 2), 2);
        EXPECT_EQ(dos::lseek(h, 0, dos::seek_cur), at + 2);
    }
    EXPECT_EQ(dos::lseek(h, 0, dos::seek_end), 4 * gib + 4);
    EXPECT_EQ(dos::close(h), 0);

    h = dos::sopen(name.c_str(), dos::o_rdonly | dos::o_binary, 0644);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::lseek(h, -6, dos::seek_end), 4 * gib - 2);
    EXPECT_EQ(take(h, 6), bytes("\0\0\0\0xy", 6));
    EXPECT_EQ(dos::lseek(h, 2 * gib, dos::seek_set), 2 * gib);
    EXPECT_EQ(take(h, 4), bytes("\0xy\0", 4));
    EXPECT_EQ(dos::lseek(h, -4 * gib, dos::seek_cur), -1);
    EXPECT_EQ(dos::close(h), 0);
}

}  // namespace
