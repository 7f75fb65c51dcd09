// The pieces the copy loops are made of: a run moved between two stream
// buffers, and the held cursors at a buffer boundary.
#include <string>

#include "common/stream.h"
#include "tests/unit/support.h"

namespace {

using unit::bytes;

class copy_run_test : public unit::temp_dir_test {};

// A run goes as far as the shorter side allows, changes only the byte
// given, and leaves everything past it alone.
TEST(move_run, moves_as_many_as_both_sides_allow) {
    const short counts[] = {0, 1, 15, 16, 17, 100, 511};
    for (short in_count : counts) {
        for (short out_count : counts) {
            SCOPED_TRACE(std::to_string(in_count) + " in, room for " + std::to_string(out_count));
            dos::buffer_byte in[dos::bufsiz];
            dos::buffer_byte out[dos::bufsiz];
            for (int i = 0; i < dos::bufsiz; ++i) {
                in[i] = static_cast<dos::buffer_byte>(i % 3 == 0 ? 13 : i % 3 == 1 ? 10 : 'a' + i % 26);
                out[i] = u8'#';
            }
            dos::cursor from{in + 1, in_count};
            dos::cursor to{out + 1, out_count};
            dos::move_run(from, to, 13, 10);
            const short run = in_count < out_count ? in_count : out_count;
            EXPECT_EQ(from.ptr, in + 1 + run);
            EXPECT_EQ(from.cnt, in_count - run);
            EXPECT_EQ(to.ptr, out + 1 + run);
            EXPECT_EQ(to.cnt, out_count - run);
            EXPECT_EQ(out[0], u8'#');
            for (int i = 1; i <= run; ++i)
                ASSERT_EQ(out[i], in[i] == 13 ? 10 : in[i]) << "at " << i;
            for (int i = run + 1; i < dos::bufsiz; ++i) ASSERT_EQ(out[i], u8'#') << "past the run at " << i;
        }
    }
}

// The held putc tells the loop to stop exactly when a write-out failed,
// and only at a buffer boundary.
TEST_F(copy_run_test, a_held_putc_fails_at_the_first_failed_write_out) {
    for (const char* mode : {"w", "wb"}) {
        SCOPED_TRACE(mode);
        dos::_iobuf* full = dos::fopen("/dev/full", mode);
        ASSERT_NE(full, nullptr);
        dos::cursor at = dos::hold(full);
        EXPECT_TRUE(dos::putc('a', full, at)) << "the first character only takes the buffer";
        for (int i = 1; i < dos::bufsiz; ++i) ASSERT_TRUE(dos::putc('\n', full, at)) << i;
        EXPECT_FALSE(dos::putc('b', full, at)) << "the write-out failed";
        EXPECT_TRUE(dos::ferror(full));
        dos::release(full, at);
        dos::fclose(full);

        const std::string name = path(std::string("out-") + mode);
        dos::_iobuf* file = dos::fopen(name.c_str(), mode);
        ASSERT_NE(file, nullptr);
        at = dos::hold(file);
        for (int i = 0; i < 3 * dos::bufsiz; ++i) ASSERT_TRUE(dos::putc('c', file, at)) << i;
        dos::release(file, at);
        EXPECT_EQ(dos::fclose(file), 0);
        EXPECT_EQ(unit::read_file(name), bytes(3 * dos::bufsiz, 'c'));
    }
}

}  // namespace
