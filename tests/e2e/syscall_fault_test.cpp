// The programs watched from outside with strace: the order of the syncs and
// the naming, and every system call after start-up made to fail in turn,
// or to bring a fatal signal, at each of its occurrences.  Whatever
// happens, the destination's name holds the exact copy or nothing.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/host/host.h"
#include "harness.h"
#include "tests/common/system.h"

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

// The program's process under strace: the tracer's one child.
pid_t traced_child(pid_t tracer) {
    const std::string list = "/proc/" + std::to_string(tracer) + "/task/" +
                             std::to_string(tracer) + "/children";
    std::ifstream in(list);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Is the process held at the entry of that system call?
bool in_call(pid_t pid, long call) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long n = -1;
    in >> n;
    return n == call;
}

// Is the process held at that call: still in it a while after first seen?
bool held_in_call(pid_t tracer, long call) {
    return eventually([&] {
        const pid_t program = traced_child(tracer);
        if (program <= 0 || !in_call(program, call)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return in_call(program, call);
    });
}

// The run's status and output: first, then "the temporary file NAME could
// not be removed" for each temporary left, in any order, then last.
void expect_said(const result& r, int status, const bytes& first,
                 const std::vector<std::string>& left, const bytes& last) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
    bytes rest = r.out;
    ASSERT_GE(rest.size(), first.size() + last.size()) << show(r.out, 300);
    EXPECT_EQ(rest.substr(0, first.size()), first);
    EXPECT_EQ(rest.substr(rest.size() - last.size()), last);
    rest = rest.substr(first.size(), rest.size() - first.size() - last.size());
    for (const std::string& t : left) {
        const bytes said = not_removed("temporary file", t);
        const std::size_t at = rest.find(said);
        EXPECT_NE(at, bytes::npos) << "no word of " << t << " in " << show(r.out, 300);
        if (at != bytes::npos) rest.erase(at, said.size());
    }
    EXPECT_EQ(rest, "") << "said beside the temporaries";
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
    result traced_run(std::vector<std::string> options,
                      std::vector<std::string> names = {"in", "out"}) {
        return run(traced_command(std::move(options), std::move(names)));
    }
    // The same, to be started as a child.
    command traced_command(std::vector<std::string> options,
                           std::vector<std::string> names = {"in", "out"}) {
        command c;
        c.path = strace_path();
        c.args = {"-qq", "-o", trace_file()};
        c.args.insert(c.args.end(), options.begin(), options.end());
        c.args.push_back(program_.empty() ? prog().path : program_);
        c.args.insert(c.args.end(), names.begin(), names.end());
        c.in = input::null();
        c.cwd = dir();
        return c;
    }
    // From here on the program traced is that copy of it.
    void trace_program(std::string copy) { program_ = std::move(copy); }

    // Which occurrence of the call, counted as strace counts them for its
    // when=, a plain run makes in the first line that matches (the last
    // such line, with last): 0 when none does.  The run's copy goes again.
    int occurrence_of(const std::string& call, const std::string& matches, bool last = false) {
        EXPECT_EQ(traced_run({"-e", "trace=" + call}).status, 0);
        ::unlink(path("out").c_str());
        const std::regex wanted(matches);
        int n = 0, found = 0;
        for (const std::string& l : lines_of(trace_file())) {
            if (call_name(l) != call) continue;
            ++n;
            if (std::regex_search(l, wanted) && (found == 0 || last)) found = n;
        }
        EXPECT_GT(found, 0) << "no " << call << " like " << matches << " in a plain run";
        return found;
    }
    // The call that gives the copy its name, "call:when=N" as strace takes
    // it: the link or rename to it, or named at once the data sync, during
    // which the name holds the copy.
    std::string naming() {
        switch (prog().publishing_way) {
        case way::temporary_rename:
            return "renameat2:when=" + std::to_string(occurrence_of("renameat2", R"(, "out", .*= 0)"));
        case way::named_at_once:
            return "fdatasync:when=" + std::to_string(occurrence_of("fdatasync", "^fdatasync"));
        default:
            return "linkat:when=" + std::to_string(occurrence_of("linkat", R"(, "out", .*= 0)"));
        }
    }
    // The folder's sync, the last of the run's syncs, in the same form.
    std::string folder_sync() {
        return "fsync:when=" + std::to_string(occurrence_of("fsync", "^fsync", true));
    }

private:
    std::string program_;

protected:
    // One occurrence of a call (counted from the start of the process, as
    // strace counts them), and whether it writes, syncs or closes the
    // destination, or syncs the folder that names it: a failure there
    // loses the copy.
    struct occurrence {
        int n;
        bool keeps_the_copy;
        bool way_settled;  // after the first write of the copy: its way is chosen
    };

    // The calls of a plain run after start-up, which begins with the
    // program's first own call: SIGXFSZ set to be ignored.  For each call,
    // the occurrences that come after it.
    std::map<std::string, std::vector<occurrence>> calls_after_start_up(bool errors_only_where_they_can_be) {
        result r = traced_run({});
        EXPECT_EQ(r.status, 0);
        std::map<std::string, std::vector<occurrence>> after;
        std::map<std::string, int> seen;
        // What each open descriptor is: the destination, or the folder it
        // is made in.  The destination is the last file created: a file
        // made before it only tried the file system out.
        enum class role { destination, folder };
        std::map<std::string, role> roles;
        const std::regex opened(R"(^open(at)?\(.*\)\s*= (\d+)$)");
        const std::regex on_descriptor(R"(^\w+\((\d+)[,)])");
        const std::vector<std::string> lines = lines_of(trace_file());
        auto creates = [&](const std::string& l) {
            return std::regex_search(l, opened) && (l.find("O_CREAT") != std::string::npos ||
                                                    l.find("O_TMPFILE") != std::string::npos);
        };
        std::size_t creation = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (creates(lines[i])) creation = i;
        EXPECT_LT(creation, lines.size()) << "no creation of the destination seen";
        bool started = false, written = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const std::string name = call_name(l);
            if (name.empty() || name.find(' ') != std::string::npos) continue;
            const int n = ++seen[name];
            if (name == "rt_sigaction" && l.find("SIGXFSZ") != std::string::npos) started = true;
            std::smatch m;
            std::string fd;
            if (std::regex_search(l, m, on_descriptor)) fd = m[1];
            const auto known = roles.find(fd);
            const bool on_destination = known != roles.end() && known->second == role::destination;
            const bool on_folder = known != roles.end() && known->second == role::folder;
            // A sync_file_range only starts the write-back: the data sync
            // after it says whether the data are on the disk.  Nothing goes
            // to the disk through the folder's descriptor but its sync, so
            // closing it, after that sync, can lose nothing.
            const bool syncs = name == "fsync" || name == "fdatasync";
            const bool keeps =
                (on_destination && (syncs || name == "write" || name == "close")) ||
                (on_folder && syncs);
            if (name == "close") roles.erase(fd);
            const bool settled = written;
            written = written || (on_destination && name == "write");
            if (std::regex_search(l, m, opened)) {
                if (l.find("O_DIRECTORY") != std::string::npos)
                    roles[m[2]] = role::folder;
                else if (i == creation)
                    roles[m[2]] = role::destination;
                else
                    roles.erase(m[2]);
            }
            // The end itself cannot fail, and a failed exit would run on.
            // The kernel's brk never fails with an error (it gives the old
            // break), nor does umask (it always gives the mask before), so an
            // error injected there is no fault a run can meet.
            const bool never_fails = name == "brk" || name == "umask";
            if (started && name != "exit_group" && !(never_fails && errors_only_where_they_can_be))
                after[name].push_back({n, keeps, settled});
        }
        EXPECT_EQ(way_taken(lines), prog().publishing_way) << "the way of a plain run";
        ::unlink(path("out").c_str());
        return after;
    }

    // The way a traced run named the copy, from its trace: the link or
    // rename that gave it the name (a link of an unnamed file when no
    // temporary was made), or the name made at once.
    static way way_taken(const std::vector<std::string>& lines) {
        const std::regex temporary(R"re(^open(at)?\(.*"\.out\.\w{6}", .*O_EXCL.*= \d+$)re");
        const std::regex at_once(R"re(^open(at)?\(.*"out", .*O_EXCL.*= \d+$)re");
        const std::regex linked(R"re(^linkat\(.*, "out", .*= 0$)re");
        const std::regex renamed(R"re(^renameat2\(.*, "out", .*= 0$)re");
        bool made_temporary = false;
        way taken = way::unnamed;
        for (const std::string& l : lines) {
            made_temporary = made_temporary || std::regex_search(l, temporary);
            if (std::regex_search(l, at_once)) taken = way::named_at_once;
            if (std::regex_search(l, linked))
                taken = made_temporary ? way::temporary_link : way::unnamed;
            if (std::regex_search(l, renamed)) taken = way::temporary_rename;
        }
        return taken;
    }
};

// The groups of tests that apply to some ways of publishing alone (the
// table in harness.h says which).
class traced_named_at_the_end : public traced {};
class traced_temporary : public traced {};
class traced_linked_temporary : public traced {};
class traced_through_the_temporary : public traced {};
class traced_unnamed : public traced {};

// The data reach the disk before the file is named, and the name after:
// fdatasync of the file, then the linkat or renameat2 that gives it its
// name, then fsync of the folder.  Named at once, the file gets its mode
// only after the data sync, and an fsync of the file puts the mode on the
// disk before the folder's: a crash leaves a partial file no one can read.
TEST_P(traced, syncs_the_data_before_naming_and_the_folder_after) {
    result r = traced_run({"-e", "trace=open,openat,fdatasync,fsync,fchmod,linkat,renameat2"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    // open or openat, as the C library has it.
    const std::regex folder_open(
        R"re(^open(at\(AT_FDCWD, |\()"\.", .*O_DIRECTORY.*\)\s*= (\d+))re");
    const std::regex data_sync(R"(^fdatasync\((\d+)\)\s*= 0)");
    const std::regex naming_call(R"(^(linkat|renameat2)\(.*, "out", .*\)\s*= 0)");
    const std::regex mode(R"(^fchmod\((\d+), 0?[0-7]+\)\s*= 0)");
    const std::regex full_sync(R"(^fsync\((\d+)\)\s*= 0)");
    std::string folder_fd, file_fd;
    int at_data = -1, at_naming = -1, at_mode = -1, at_mode_sync = -1, at_folder = -1, n = 0;
    std::smatch m;
    for (const std::string& l : lines_of(trace_file())) {
        ++n;
        if (std::regex_search(l, m, folder_open)) folder_fd = m[2];
        if (std::regex_search(l, m, data_sync) && m[1] != folder_fd) {
            at_data = n;
            file_fd = m[1];
        }
        if (std::regex_search(l, m, naming_call)) at_naming = n;
        if (std::regex_search(l, m, mode) && at_mode < 0) at_mode = n;  // the first
        if (std::regex_search(l, m, full_sync) && m[1] == file_fd) at_mode_sync = n;
        if (std::regex_search(l, m, full_sync) && m[1] == folder_fd) at_folder = n;
    }
    SCOPED_TRACE(read_file(trace_file()));
    ASSERT_NE(folder_fd, "") << "the folder must be held open";
    ASSERT_GT(at_data, 0) << "no data sync of the file";
    ASSERT_GT(at_folder, 0) << "no sync of the folder";
    if (prog().publishing_way == way::named_at_once) {
        EXPECT_EQ(at_naming, -1) << "named at once, nothing names it later";
        ASSERT_GT(at_mode, 0) << "no mode given after the data sync";
        EXPECT_LT(at_data, at_mode) << "the mode must come after the data are on the disk";
        EXPECT_LT(at_mode, at_mode_sync) << "the mode must be synced";
        EXPECT_LT(at_mode_sync, at_folder);
    } else {
        ASSERT_GT(at_naming, 0) << "no call named the file";
        EXPECT_EQ(at_mode, -1) << "made with its mode, the file is not given one";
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
// Every file that stays is said after the run's own message: the partial
// file named at once, and a temporary (the partial copy on the temporary ways,
// one given up before the file was named at once); an unnamed file leaves
// nothing.
TEST_P(traced, a_partial_file_that_cannot_be_removed_is_named_in_a_message) {
    result r = traced_run({"-e", "inject=write:error=ENOSPC:when=1", "-e",
                           "inject=unlinkat,unlink:error=EIO"});
    const way taken = prog().publishing_way;
    const std::vector<std::string> left = temporaries_of(dir(), "out");
    expect_said(r, 1, cannot_write("out"), left,
                taken == way::named_at_once ? not_removed("incomplete copy", "out") : "");
    EXPECT_EQ(exists(path("out")), taken == way::named_at_once);
    if (taken == way::unnamed) {
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    if (taken == way::temporary_link || taken == way::temporary_rename) {
        EXPECT_FALSE(left.empty()) << "the partial copy must stay";
    }
}

// The copy is named, and its temporary cannot be removed (EIO at every
// try): the copy stands, and the second name it keeps is said at the end.
TEST_P(traced_linked_temporary, a_temporary_that_stays_after_the_naming_is_named_in_a_message) {
    result r = traced_run({"-e", "inject=unlinkat,unlink:error=EIO"});
    const std::vector<std::string> left = temporaries_of(dir(), "out");
    ASSERT_FALSE(left.empty());
    expect_said(r, 0, signoff(prog()), left, "");
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
}

// A failed data sync or folder sync, at every try, fails the copy and
// leaves nothing; so does a folder that takes no sync (EINVAL) on a file
// system whose own sync then fails (the strict-POSIX build has no call
// for that: there the copy stands, as below).
TEST_P(traced, a_sync_that_fails_fails_the_copy) {
    std::vector<const char*> injects = {"fdatasync:error=EIO", "fsync:error=EIO"};
    if (!strict_posix) injects.push_back("fsync:error=EINVAL");
    for (const char* inject : injects) {
        SCOPED_TRACE(inject);
        result r = traced_run({"-e", std::string("inject=") + inject, "-e", "inject=syncfs:error=EIO"});
        expect_run(r, cannot_write("out"), 1);
        EXPECT_FALSE(exists(path("out")));
        EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    }
}

// A folder whose file system takes no sync of it (VirtualBox shares, FUSE:
// EINVAL or EOPNOTSUPP), nor of itself where it is asked next: the finished
// copy stands, as durable as that file system makes its names.
TEST_P(traced, a_folder_that_takes_no_sync_keeps_the_copy) {
    for (const char* refused : {"EINVAL", "EOPNOTSUPP"}) {
        for (const bool volume_too : {false, true}) {
            SCOPED_TRACE(std::string(refused) + (volume_too ? ", and its file system" : ""));
            // Named at once, the file's own fsync (of its mode) comes first:
            // only the folder's is refused.
            const std::string when = prog().named_at_once ? ":when=2+" : "";
            std::vector<std::string> inject = {
                "-e", std::string("inject=fsync:error=") + refused + when};
            if (volume_too) inject.insert(inject.end(), {"-e", std::string("inject=syncfs:error=") + refused});
            expect_run(traced_run(inject), signoff(prog()), 0);
            EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
            EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
            ASSERT_EQ(::unlink(path("out").c_str()), 0);
        }
    }
}

// A file that comes under the name after the test for it (here: every
// look-up of the name says it is not there): the run says it exists, and
// the file is never opened, written or removed.
TEST_P(traced, a_file_that_appears_after_the_test_is_left_as_it_was) {
    write_file(path("out"), "another's\r\n");
    ASSERT_EQ(::chmod(path("out").c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(::stat(path("out").c_str(), &before), 0);
    result r = traced_run({"-P", "out", "-e", "trace=all", "-e",
                           "inject=newfstatat,lstat,stat,statx:error=ENOENT"});
    // (strace says on standard error where it found "out".)
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, already_exists("out"));
    struct stat after;
    ASSERT_EQ(::stat(path("out").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u) << "the file was linked";
    EXPECT_EQ(read_file(path("out")), "another's\r\n");
    // Only the look-ups named it, and creations or namings that found it
    // there: no open, no removal.
    for (const std::string& l : lines_of(trace_file()))
        EXPECT_TRUE(l.find("(INJECTED)") != std::string::npos ||
                    l.find("= -1 EEXIST") != std::string::npos)
            << l;
    EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
}

// A file system that renames without replacing but cannot link (every
// link refused, as FAT refuses them) gets the rename, not the file named
// at once; where the system has no such rename, named at once it is.
TEST_P(traced_linked_temporary, without_links_the_temporary_is_renamed) {
    result r = traced_run({"-e", "trace=openat,linkat,renameat2", "-e",
                           "inject=linkat:error=EPERM"});
    expect_run(r, signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    const std::regex renamed(R"(^renameat2\(\d+, "\.out\.\w{6}", \d+, "out", RENAME_NOREPLACE\) = 0)");
    const std::regex at_once(R"(^openat\(\d+, "out", O_WRONLY\|O_CREAT\|O_EXCL.*= \d+)");
    bool by_rename = false, by_name = false;
    for (const std::string& l : lines_of(trace_file())) {
        by_rename = by_rename || std::regex_search(l, renamed);
        by_name = by_name || std::regex_search(l, at_once);
    }
    SCOPED_TRACE(read_file(trace_file()));
    EXPECT_EQ(by_rename, eolwiden_temporary_rename.publishing_way == way::temporary_rename);
    EXPECT_EQ(by_name, eolwiden_temporary_rename.publishing_way == way::named_at_once);
}

// The folder refuses the temporary's name (an 8.3 name only, or no dot
// files: EINVAL at its creation): the file is made under its own name at
// once.  A folder that refuses that too is said as it always is.
TEST_P(traced_temporary, a_refused_temporary_name_falls_through_to_the_name_itself) {
    ASSERT_EQ(traced_run({"-e", "trace=openat"}).status, 0);
    ::unlink(path("out").c_str());
    int n = 0, temporary = 0;
    for (const std::string& l : lines_of(trace_file())) {
        if (call_name(l) == "openat") ++n;
        if (temporary == 0 && l.find("\".out.") != std::string::npos) temporary = n;
    }
    ASSERT_GT(temporary, 0) << read_file(trace_file());
    const std::string at = std::to_string(temporary);
    expect_run(traced_run({"-e", "inject=openat:error=EINVAL:when=" + at}), signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    ::unlink(path("out").c_str());
    const std::string both = at + ".." + std::to_string(temporary + 1);
    expect_run(traced_run({"-e", "inject=openat:error=EACCES:when=" + both}),
               cannot_create("out"), 1);
    EXPECT_FALSE(exists(path("out")));
    EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
}

// A folder that may be written and searched but not listed (mode 0333), as
// a user who is not root: opened for its path alone, it cannot be synced,
// so its file system is synced instead; where neither can be had the copy
// fails.  POSIX alone has no such opening: the file cannot be made.
TEST_P(traced, an_unlistable_folder_is_synced_through_its_file_system) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    ASSERT_EQ(::mkdir(path("drop").c_str(), 0333), 0);
    ASSERT_EQ(::chown(path("drop").c_str(), unprivileged_user, unprivileged_user), 0);
    ASSERT_EQ(::chmod(path("drop").c_str(), 0333), 0);
    const passwd* nobody = ::getpwuid(unprivileged_user);
    if (nobody == nullptr) GTEST_SKIP() << "no user " << unprivileged_user << " here";
    std::string why;
    const std::string program = reachable_copy(prog(), &why);
    if (program.empty()) GTEST_SKIP() << why;
    trace_program(program);
    const std::vector<std::string> as_nobody = {"-u", nobody->pw_name};
    auto options = [&](std::vector<std::string> more) {
        more.insert(more.begin(), as_nobody.begin(), as_nobody.end());
        return more;
    };
    result r = traced_run(options({"-e", "trace=fsync,syncfs"}), {"in", "drop/out"});
    if (!links_descriptors) {
        expect_run(r, cannot_create("drop/out"), 1);
        EXPECT_FALSE(exists(path("drop/out")));
        return;
    }
    expect_run(r, signoff(prog()), 0);
    EXPECT_EQ(read_file(path("drop/out")), prog().convert(source_text));
    bool synced = false;
    for (const std::string& l : lines_of(trace_file()))
        synced = synced || std::regex_search(l, std::regex(R"(^syncfs\(\d+\)\s*= 0)"));
    EXPECT_TRUE(synced) << read_file(trace_file());
    ASSERT_EQ(::unlink(path("drop/out").c_str()), 0);
    r = traced_run(options({"-e", "inject=syncfs:error=EIO"}), {"in", "drop/out"});
    expect_run(r, cannot_write("drop/out"), 1);
    EXPECT_FALSE(exists(path("drop/out")));
    EXPECT_EQ(temporaries_of(path("drop"), "out"), std::vector<std::string>{});
}

// Another's file moved onto the temporary just as it is named through the
// temporary's name (a rename, or a link where no descriptor can be linked),
// after the check before: that file gets the name, and is left there, as
// is anything under the name by then, since nothing tells it from a file
// moved onto the name after the naming.  The run says the name exists.
// strace holds the naming back.
TEST_P(traced_through_the_temporary, a_file_swapped_onto_the_temporary_at_the_naming_is_left) {
    const bool renames = prog().publishing_way == way::temporary_rename;
    const std::string naming_call = naming();
    const long number = renames ? SYS_renameat2 : SYS_linkat;
    child run(traced_command({"-e", "inject=" + naming_call + ":delay_enter=1000000"}));
    ASSERT_TRUE(held_in_call(run.pid(), number)) << "the naming was not seen";
    const std::vector<std::string> temporaries = temporaries_of(dir(), "out");
    ASSERT_EQ(temporaries.size(), 1u);
    write_file(path("theirs"), "another's\r\n");
    ASSERT_EQ(::rename(path("theirs").c_str(), path(temporaries[0]).c_str()), 0);
    expect_run(run.finish(), already_exists("out"), 1);
    EXPECT_EQ(read_file(path("out")), "another's\r\n");
    // A link leaves it under both names, a rename under the name alone.
    if (renames)
        EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    else
        EXPECT_EQ(read_file(path(temporaries[0])), "another's\r\n");
}

// Another's file moved onto the name just after the link or rename that
// gave the name to the copy (named at once: while the data are synced) is
// never removed or moved: it is still there, byte for byte, the run says
// the name exists, and nothing of the copy stays beside it.
TEST_P(traced, a_file_moved_onto_the_name_as_the_copy_is_named_is_kept) {
    const bool at_once = prog().publishing_way == way::named_at_once;
    const std::string naming_call = naming();
    child run(traced_command(
        {"-e", "inject=" + naming_call + (at_once ? ":delay_enter=1000000" : ":delay_exit=1000000")}));
    if (at_once) {
        ASSERT_TRUE(held_in_call(run.pid(), SYS_fdatasync)) << "the data sync was not seen";
    } else {
        ASSERT_TRUE(eventually([&] { return exists(path("out")); })) << "the naming was not seen";
    }
    write_file(path("victim"), "another's\r\n");
    ASSERT_EQ(::rename(path("victim").c_str(), path("out").c_str()), 0);
    expect_run(run.finish(), already_exists("out"), 1);
    EXPECT_EQ(read_file(path("out")), "another's\r\n");
    std::set<std::string> left;
    for (const auto& [entry, state] : snapshot(dir())) left.insert(entry);
    EXPECT_EQ(left, (std::set<std::string>{"in", "out"}));
}

// The name removed, or another's file moved onto it, while the folder is
// synced, just before the last check: a name that holds nothing is a
// lost copy, never one signed off, and another's file is left.
TEST_P(traced, a_name_removed_or_replaced_at_the_last_check_is_no_copy) {
    const std::string sync = folder_sync();
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        child run(traced_command({"-e", "inject=" + sync + ":delay_enter=1000000"}));
        ASSERT_TRUE(held_in_call(run.pid(), SYS_fsync)) << "the folder's sync was not seen";
        ASSERT_TRUE(exists(path("out")));
        if (replaced) {
            write_file(path("victim"), "another's\r\n");
            ASSERT_EQ(::rename(path("victim").c_str(), path("out").c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(path("out").c_str()), 0);
        }
        expect_run(run.finish(), replaced ? already_exists("out") : cannot_write("out"), 1);
        if (replaced) {
            EXPECT_EQ(read_file(path("out")), "another's\r\n");
        }
        std::set<std::string> left;
        for (const auto& [entry, state] : snapshot(dir())) left.insert(entry);
        EXPECT_EQ(left, (replaced ? std::set<std::string>{"in", "out"} : std::set<std::string>{"in"}));
        ::unlink(path("out").c_str());
    }
}

// Signals the C libraries keep for themselves (glibc 32 and 33, musl 32
// to 34), brought in while the copy is named (at the folder's sync): held
// as any other, they end the run only once the banner shows (before the
// key wait), the copy kept.
TEST_P(traced, a_reserved_signal_at_the_naming_waits_for_the_banner) {
    const std::string sync = folder_sync();
    bytes banner = signoff(prog());
    banner.resize(banner.rfind("\r\n") + 2);
    for (int sig : {32, 33, 34}) {
        SCOPED_TRACE(sig);
        result r = traced_run({"-e", "inject=" + sync + ":signal=" + std::to_string(sig)});
        EXPECT_TRUE(r.signal == sig || r.status == 128 + sig)
            << "status " << r.status << " signal " << r.signal;
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
        EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
        ::unlink(path("out").c_str());
    }
}

// The disk full or the quota reached at the naming (a link may need a
// block of the folder): the copy is lost as by a failed write, and
// nothing stays.  Every try of the call from there on fails alike.
TEST_P(traced_named_at_the_end, a_full_disk_at_the_naming_gives_cannot_write) {
    const std::string naming_call = naming();
    for (const char* error : {"ENOSPC", "EDQUOT"}) {
        SCOPED_TRACE(error);
        result r = traced_run({"-e", "inject=" + naming_call + "+:error=" + error});
        expect_run(r, cannot_write("out"), 1);
        EXPECT_FALSE(exists(path("out")));
        EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    }
}

// A temporary given up, when the file system can neither link nor rename
// it, has its descriptor closed before the file is made under its name.
TEST_P(traced_linked_temporary, a_temporary_given_up_is_closed) {
    result r = traced_run({"-e", "trace=openat,close,linkat,renameat2", "-e",
                           "inject=linkat,renameat2:error=EPERM"});
    expect_run(r, signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    const std::regex temporary(R"(^openat\(\d+, "\.out\.\w{6}", .*O_EXCL.*= (\d+)$)");
    std::string fd;
    bool closed = false;
    for (const std::string& l : lines_of(trace_file())) {
        std::smatch m;
        if (fd.empty() && std::regex_search(l, m, temporary)) fd = m[1];
        closed = closed || (!fd.empty() && l.rfind("close(" + fd + ")", 0) == 0);
    }
    SCOPED_TRACE(read_file(trace_file()));
    ASSERT_FALSE(fd.empty()) << "no temporary made";
    EXPECT_TRUE(closed) << "the temporary's descriptor " << fd << " stays open";
}

// A line of the banner, which shows the copy signed off.
constexpr char banner_line[] = "a product of KALVERON SOFTWARE";

// A /proc mounted over the system's while the copy is being linked to its
// name cannot point the link at another file: /proc/self/fd is held from
// before the copy.  The linkat is held back by strace, and the swap made
// meanwhile in the program's own mount namespace (root only), its fd/N
// all links to another's file.  The copy is named, and nothing else.
TEST_P(traced_unnamed, a_proc_swapped_during_the_naming_links_no_other_file) {
    if (const std::string why = files::no_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    write_file(path("theirs"), "another's\r\n");
    std::vector<std::string> links;
    for (int fd = 0; fd < 64; ++fd) links.push_back("/proc/self/fd/" + std::to_string(fd));
    const std::string target = path("theirs");
    command c = traced_command({"-e", "inject=linkat:delay_enter=1000000"});
    c.setup = [] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(125);
    };
    child run(c);
    pid_t program = 0;
    ASSERT_TRUE(eventually([&] {
        program = traced_child(run.pid());
        return program > 0 && in_call(program, SYS_linkat);
    })) << "the naming was not seen";
    const std::string ns = "/proc/" + std::to_string(program) + "/ns/mnt";
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        const int fd = ::open(ns.c_str(), O_RDONLY);
        if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0) ::_exit(125);
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) ::_exit(125);
        if (::mkdir("/proc/self", 0755) != 0 || ::mkdir("/proc/self/fd", 0755) != 0) ::_exit(1);
        for (const std::string& l : links)
            if (::symlink(target.c_str(), l.c_str()) != 0) ::_exit(1);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    const result r = run.finish();
    if (r.status == 125 || WEXITSTATUS(status) == 125)
        GTEST_SKIP() << "no mount namespace of its own here";
    ASSERT_EQ(status, 0);
    expect_run(r, signoff(prog()), 0);
    EXPECT_EQ(read_file(path("out")), prog().convert(source_text));
    EXPECT_EQ(read_file(path("theirs")), "another's\r\n");
}

struct fault {
    const char* what;  // strace's injection
    int sig;           // the signal it brings, or 0
};

// For each call after start-up and each of its occurrences, one run with
// just that occurrence failing (EIO) or bringing a signal.  Each run ends
// with the exact copy alone under the name and the banner shown (status 0,
// or the signal's own death when it came after the naming), or with
// nothing left: status 1 or the signal's death.  Only SIGKILL may leave a dot-named temporary.  A
// failed write, sync or close of the destination, or a failed sync of the
// folder that names it, loses the copy: only status 1 with nothing left
// passes.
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
    if (t.prog().publishing_way == way::named_at_once && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, who alone may read a partial file left under its name";
    const auto calls = t.calls_after_start_up(f.sig == 0);
    ASSERT_FALSE(calls.empty());
    // A complete copy has the mode the umask leaves of 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0644 & ~mask;
    int runs = 0, failures = 0;
    for (const auto& [name, occurrences] : calls) {
        for (const auto& [k, keeps_the_copy, way_settled] : occurrences) {
            const std::string at = name + ":" + f.what + ":when=" + std::to_string(k);
            result r = t.traced_run({"-e", "inject=" + at});
            ++runs;
            std::set<std::string> left;
            for (const auto& [entry, state] : snapshot(t.dir())) left.insert(entry);
            left.erase("in");
            struct stat st {};
            const bool copied = left.count("out") != 0 &&
                                read_file(t.path("out")) == t.prog().convert(source_text) &&
                                ::lstat(t.path("out").c_str(), &st) == 0;
            // Once the copy is under way its way cannot change, and a copy
            // kept has its mode: a failure of either is no copy.
            const way taken = traced::way_taken(lines_of(t.trace_file()));
            const bool as_made = !copied || ((st.st_mode & 07777) == mode &&
                                             (!way_settled || taken == t.prog().publishing_way));
            // strace ends as the program did: by its signal, or 128 + it.
            const bool killed = f.sig != 0 && (r.signal == f.sig || r.status == 128 + f.sig);
            if (copied) left.erase("out");
            // SIGKILL may leave one temporary file, under dot names only (two
            // while the way to name it is tried: its name and a link).
            std::set<ino_t> temporaries;
            bool only_temporaries = f.sig == SIGKILL;
            for (const std::string& e : left) {
                struct stat entry;
                if (e.rfind(".out.", 0) != 0 || ::lstat(t.path(e).c_str(), &entry) != 0)
                    only_temporaries = false;
                else
                    temporaries.insert(entry.st_ino);
            }
            const bool tidy = left.empty() || (only_temporaries && temporaries.size() == 1);
            const bool lost = keeps_the_copy && f.sig == 0;
            // A signal that found the copy named waited for the sign-off.
            const bool signed_off = r.out.find(banner_line) != bytes::npos;
            const bool good = lost ? !copied && left.empty() && r.status == 1
                                   : (copied && tidy && as_made &&
                                      (r.status == 0 ||
                                       (killed && (signed_off || f.sig == SIGKILL)))) ||
                                         (!copied && tidy && (r.status == 1 || killed));
            if (!good && ++failures <= 8) {
                std::string names;
                for (const std::string& e : left) names += " " + e;
                ADD_FAILURE() << at << (lost ? " (the copy is lost)" : "") << ": status "
                              << r.status << " signal " << r.signal << ", exact copy "
                              << copied << ", mode " << std::oct << (st.st_mode & 07777)
                              << std::dec << ", way " << static_cast<int>(taken)
                              << ", also left:" << names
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
// A file named from the start keeps a partial copy after SIGKILL: asked
// only of the ways that name at the end.
class every_call_is_killed : public every_call_fails {};

TEST_P(every_call_is_killed, with_sigkill) { check_every_call({"signal=SIGKILL", SIGKILL}); }

INSTANTIATE_TEST_SUITE_P(, traced, ::testing::ValuesIn(builds(applies::every_way)), program_name);
INSTANTIATE_TEST_SUITE_P(, traced_named_at_the_end,
                         ::testing::ValuesIn(builds(applies::named_at_the_end)), program_name);
INSTANTIATE_TEST_SUITE_P(, traced_temporary, ::testing::ValuesIn(builds(applies::a_temporary)),
                         program_name);
INSTANTIATE_TEST_SUITE_P(, traced_linked_temporary,
                         ::testing::ValuesIn(builds(applies::a_linked_temporary)), program_name);
INSTANTIATE_TEST_SUITE_P(, traced_through_the_temporary,
                         ::testing::ValuesIn(builds(applies::named_through_the_temporary)),
                         program_name);
// None where POSIX alone is built for: no file is made without a name there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(traced_unnamed);
INSTANTIATE_TEST_SUITE_P(, traced_unnamed, ::testing::ValuesIn(builds(applies::unnamed)),
                         program_name);
INSTANTIATE_TEST_SUITE_P(, every_call_fails, ::testing::ValuesIn(builds(applies::every_way)),
                         program_name);
INSTANTIATE_TEST_SUITE_P(, every_call_is_killed,
                         ::testing::ValuesIn(builds(applies::named_at_the_end)), program_name);

}  // namespace
}  // namespace e2e
