// The programs watched from outside with strace: the order of the syncs and
// the naming, and every system call after start-up made to fail in turn,
// or to bring a fatal signal, at each of its occurrences.  Whatever
// happens, the destination's name holds the exact copy or nothing.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/host/host.h"
#include "harness.h"

namespace e2e {
namespace {

const bytes source_text = "one\rtwo\r\nthree\n";

std::string strace_path() {
    static const std::string found = [] {
        for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
            if (::access(p, X_OK) == 0) return std::string(p);
        return std::string();
    }();
    return found;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string call_name(const std::string& l) {
    const std::size_t paren = l.find('(');
    return paren == std::string::npos ? std::string() : l.substr(0, paren);
}

class traced : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    void SetUp() override {
        folder_test::SetUp();
        if (under_emulation()) GTEST_SKIP() << "strace would trace the emulator";
        ASSERT_FALSE(strace_path().empty()) << "strace is not installed (.ci/run installs it)";
        write_file(path("in"), source_text);
    }
    void TearDown() override {
        ::unlink(trace_file().c_str());
        folder_test::TearDown();
    }
    const program& prog() const { return *GetParam(); }
    std::string trace_file() const { return dir() + ".trace"; }

    // Runs the program on in -> out under strace with the options given; the
    // trace goes to trace_file().
    result traced_run(std::vector<std::string> options) {
        command c;
        c.path = strace_path();
        c.args = {"-qq", "-o", trace_file()};
        c.args.insert(c.args.end(), options.begin(), options.end());
        c.args.insert(c.args.end(), {prog().path, "in", "out"});
        c.in = input::null();
        c.cwd = dir();
        return run(c);
    }

    // The calls of a plain run after start-up, which begins with the
    // program's first own call: SIGXFSZ set to be ignored.  For each call,
    // the occurrences (counted from the start of the process, as strace
    // counts them) that come after it.
    std::map<std::string, std::vector<int>> calls_after_start_up(bool no_brk_errors) {
        result r = traced_run({});
        EXPECT_EQ(r.status, 0);
        std::map<std::string, std::vector<int>> after;
        std::map<std::string, int> seen;
        bool started = false;
        for (const std::string& l : lines_of(trace_file())) {
            const std::string name = call_name(l);
            if (name.empty() || name.find(' ') != std::string::npos) continue;
            const int n = ++seen[name];
            if (name == "rt_sigaction" && l.find("SIGXFSZ") != std::string::npos) started = true;
            // The end itself cannot fail, and a failed exit would run on.
            // The kernel's brk never fails with an error (it gives the old
            // break), so an error injected there is no fault a run can meet.
            if (started && name != "exit_group" && !(name == "brk" && no_brk_errors))
                after[name].push_back(n);
        }
        ::unlink(path("out").c_str());
        return after;
    }
};

std::string program_name(const ::testing::TestParamInfo<const program*>& info) {
    return info.param->name;
}

// The data reach the disk before the file is named, and the name after:
// fdatasync of the file, then the linkat or renameat2 that gives it its
// name (none when named at once), then fsync of the folder.
TEST_P(traced, syncs_the_data_before_naming_and_the_folder_after) {
    result r = traced_run({"-e", "trace=open,openat,fdatasync,fsync,linkat,renameat2"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    // open or openat, as the C library has it.
    const std::regex folder_open(
        R"re(^open(at\(AT_FDCWD, |\()"\.", .*O_DIRECTORY.*\)\s*= (\d+))re");
    const std::regex data_sync(R"(^fdatasync\((\d+)\)\s*= 0)");
    const std::regex naming(R"(^(linkat|renameat2)\(.*, "out", .*\)\s*= 0)");
    const std::regex folder_sync(R"(^fsync\((\d+)\)\s*= 0)");
    std::string folder_fd;
    int at_data = -1, at_naming = -1, at_folder = -1, n = 0;
    std::smatch m;
    for (const std::string& l : lines_of(trace_file())) {
        ++n;
        if (std::regex_search(l, m, folder_open)) folder_fd = m[2];
        if (std::regex_search(l, m, data_sync) && m[1] != folder_fd) at_data = n;
        if (std::regex_search(l, m, naming)) at_naming = n;
        if (std::regex_search(l, m, folder_sync) && m[1] == folder_fd) at_folder = n;
    }
    SCOPED_TRACE(read_file(trace_file()));
    ASSERT_NE(folder_fd, "") << "the folder must be held open";
    ASSERT_GT(at_data, 0) << "no data sync of the file";
    ASSERT_GT(at_folder, 0) << "no sync of the folder";
    if (prog().publishing_path == 4) {
        EXPECT_EQ(at_naming, -1) << "named at once, nothing names it later";
        EXPECT_LT(at_data, at_folder);
    } else {
        ASSERT_GT(at_naming, 0) << "no call named the file";
        EXPECT_LT(at_data, at_naming) << "the data must be on the disk before the name";
        EXPECT_LT(at_naming, at_folder) << "the folder must be synced after the naming";
    }
}

// The copy goes out a whole gather at a time, each at a multiple of the
// gather, only the last one shorter; the page cache then holds it in
// large pieces.  A start of write-back, where the system has one, covers
// several gathers at once: one for every gather costs more than it saves.
TEST_P(traced, writes_whole_gathers_and_starts_write_back_for_several) {
    // About 12 MiB, lines of every length up to 100 with their line ends.
    bytes text;
    for (unsigned i = 0; text.size() < (12u << 20); ++i)
        text += bytes(i % 101, static_cast<char>('a' + i % 26)) + (i % 3 ? "\r\n" : "\r");
    write_file(path("in"), text);
    result r = traced_run({"-e", "trace=write,sync_file_range"});
    ASSERT_EQ(r.status, 0);
    const bytes expected = prog().convert(text);
    EXPECT_EQ(read_file(path("out")), expected);
    // The destination is the one written besides standard output.
    const std::regex write_call(R"(^write\((\d+), .*, (\d+)\)\s*= (\d+)$)");
    const std::regex hint(R"(^sync_file_range\((\d+), (\d+), (\d+), SYNC_FILE_RANGE_WRITE\))");
    std::vector<unsigned long long> sizes;
    unsigned long long hinted = 0;
    std::smatch m;
    for (const std::string& l : lines_of(trace_file())) {
        if (std::regex_search(l, m, write_call) && m[1] != "1") {
            EXPECT_EQ(m[2], m[3]) << l;
            sizes.push_back(std::stoull(m[2]));
        } else if (std::regex_search(l, m, hint)) {
            EXPECT_EQ(std::stoull(m[2]), hinted) << "each start follows the one before: " << l;
            EXPECT_GE(std::stoull(m[3]), 8ull * dos::host::gather_size) << l;
            hinted = std::stoull(m[2]) + std::stoull(m[3]);
        }
    }
    ASSERT_FALSE(sizes.empty());
    unsigned long long total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i + 1 < sizes.size()) {
            EXPECT_EQ(sizes[i], dos::host::gather_size) << "write " << i << " at " << total;
        }
        total += sizes[i];
    }
    EXPECT_EQ(total, expected.size());
    EXPECT_LE(hinted, total);
}

// The destination's write fails (ENOSPC) and no removal can succeed (EIO).
// Named at once, the partial file stays, and the run says so after its own
// message; on the other paths it never had the name.
TEST_P(traced, a_partial_file_that_cannot_be_removed_is_named_in_a_message) {
    result r = traced_run({"-e", "inject=write:error=ENOSPC:when=1", "-e",
                           "inject=unlinkat,unlink:error=EIO"});
    if (prog().publishing_path == 4) {
        expect_run(r, cannot_write("out") + "\r\nthe incomplete copy out could not be removed",
                   1);
        EXPECT_TRUE(exists(path("out")));
    } else {
        expect_run(r, cannot_write("out"), 1);
        EXPECT_FALSE(exists(path("out")));
    }
}

struct fault {
    const char* what;  // strace's injection
    int sig;           // the signal it brings, or 0
};

// For each call after start-up and each of its occurrences, one run with
// just that occurrence failing (EIO) or bringing a signal.  Each run ends
// with the exact copy alone under the name (status 0, or the signal's own
// death when it came after the naming), or with nothing left: status 1 or
// the signal's death.  Only SIGKILL may leave a dot-named temporary.
class every_call_fails : public traced {
protected:
    void check_every_call(const fault& f);
};

void every_call_fails::check_every_call(const fault& f) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run-time makes calls of its own all through the run,
    // and dies of their faults without the program's way out.
    GTEST_SKIP() << "not under the sanitizers: their run-time's own calls would fail";
#endif
    every_call_fails& t = *this;
    const auto calls = t.calls_after_start_up(f.sig == 0);
    ASSERT_FALSE(calls.empty());
    int runs = 0, failures = 0;
    for (const auto& [name, occurrences] : calls) {
        for (int k : occurrences) {
            const std::string at = name + ":" + f.what + ":when=" + std::to_string(k);
            result r = t.traced_run({"-e", "inject=" + at});
            ++runs;
            std::set<std::string> left;
            for (const auto& [entry, state] : snapshot(t.dir())) left.insert(entry);
            left.erase("in");
            const bool copied = left.count("out") != 0 &&
                                read_file(t.path("out")) == t.prog().convert(source_text);
            // strace ends as the program did: by its signal, or 128 + it.
            const bool killed = f.sig != 0 && (r.signal == f.sig || r.status == 128 + f.sig);
            if (copied) left.erase("out");
            // SIGKILL may leave one temporary file, under dot names only (two
            // while the way to name it is tried: its name and a link).
            std::set<ino_t> temporaries;
            bool only_temporaries = f.sig == SIGKILL;
            for (const std::string& e : left) {
                struct stat st;
                if (e.rfind(".out.", 0) != 0 || ::lstat(t.path(e).c_str(), &st) != 0)
                    only_temporaries = false;
                else
                    temporaries.insert(st.st_ino);
            }
            const bool tidy = left.empty() || (only_temporaries && temporaries.size() == 1);
            const bool good = (copied && tidy && (r.status == 0 || killed)) ||
                              (!copied && tidy && (r.status == 1 || killed));
            if (!good && ++failures <= 8) {
                std::string names;
                for (const std::string& e : left) names += " " + e;
                ADD_FAILURE() << at << ": status " << r.status << " signal " << r.signal
                              << ", exact copy " << copied << ", also left:" << names
                              << "\noutput: " << show(r.out, 200);
            }
            for (const auto& [entry, state] : snapshot(t.dir()))
                if (entry != "in") ::unlink(t.path(entry).c_str());
        }
    }
    EXPECT_EQ(failures, 0) << "of " << runs << " runs";
    ::testing::Test::RecordProperty("runs", runs);
}

TEST_P(every_call_fails, with_eio) { check_every_call({"error=EIO", 0}); }
TEST_P(every_call_fails, with_sigterm) { check_every_call({"signal=SIGTERM", SIGTERM}); }
// A file named at once keeps a partial copy after SIGKILL: not asked of it.
class every_call_is_killed : public every_call_fails {};

// A file named from the start is left partial by SIGKILL: not asked there.
TEST_P(every_call_is_killed, with_sigkill) {
    if (prog().publishing_path == 4) GTEST_SKIP() << "named at once on this system";
    check_every_call({"signal=SIGKILL", SIGKILL});
}

INSTANTIATE_TEST_SUITE_P(, traced, ::testing::ValuesIn(all_paths), program_name);
INSTANTIATE_TEST_SUITE_P(, every_call_fails, ::testing::ValuesIn(all_paths), program_name);
INSTANTIATE_TEST_SUITE_P(, every_call_is_killed,
                         ::testing::Values(&eolwiden, &eolnarrow, &eolwiden_temporary_link,
                                           &eolnarrow_temporary_link, &eolwiden_temporary_rename,
                                           &eolnarrow_temporary_rename),
                         program_name);

}  // namespace
}  // namespace e2e
