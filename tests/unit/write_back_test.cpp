// The write-back of a file being made, started from a helper thread on
// Linux: there only while the file is written, past its first window, with
// every signal blocked, and gone before the file is synced and named.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "common/handle.h"
#include "tests/common/system.h"
#include "tests/unit/support.h"

namespace {

#if defined(__linux__)
// The threads of this process other than the caller.
std::vector<std::string> other_threads() {
    std::vector<std::string> tids;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return tids;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.' && self != e->d_name) tids.emplace_back(e->d_name);
    ::closedir(d);
    return tids;
}

// The signals a thread has blocked, from its status.
unsigned long long blocked(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

class write_back : public unit::temp_dir_test {};

TEST_F(write_back, a_helper_starts_it_while_a_new_file_is_written_and_is_gone_before_its_sync) {
    if (!files::has_proc()) GTEST_SKIP() << "no /proc to see the threads in";
    // An emulator has threads of its own, and shows the signals its own
    // threads block: only the helper's coming and going is seen then.
    const std::vector<std::string> before = other_threads();
    auto helpers = [&] {
        std::vector<std::string> now = other_threads();
        std::erase_if(now, [&](const std::string& t) {
            return std::find(before.begin(), before.end(), t) != before.end();
        });
        return now;
    };
    const std::string block(64 << 10, 'x');
    const std::string name = path("made");
    const int h = dos::sopen(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_excl | dos::o_binary,
                             0644);
    ASSERT_GE(h, 0);
    // Up to its first window a file is written without the helper.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(dos::write(h, block.data(), block.size()), 65536);
    EXPECT_TRUE(helpers().empty()) << "a helper for 2 MiB";
    for (int i = 32; i < 144; ++i) ASSERT_EQ(dos::write(h, block.data(), block.size()), 65536);
    const std::vector<std::string> helper = helpers();
    ASSERT_EQ(helper.size(), 1u) << "one helper once several windows are written";
    if (before.empty()) {
        const unsigned long long mask = blocked(helper[0]);
        for (int sig = 1; sig < 32; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            EXPECT_NE(mask >> (sig - 1) & 1, 0u) << "signal " << sig << " reaches the helper";
        }
    }
    ASSERT_EQ(dos::close(h), 0);
    EXPECT_TRUE(helpers().empty()) << "the helper outlived the close";
    EXPECT_EQ(unit::read_file(name).size(), 144u * block.size());
}
#endif

}  // namespace
