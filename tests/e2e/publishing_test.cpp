// Each way a new file is published, through the test builds that start at
// it and on real file systems that take the default build there: tmpfs
// (an unnamed file), bindfs over a folder (no unnamed files, but links)
// and a FAT image through fusefat (neither: named at once); each as the
// test's user and as an unprivileged one.  On each the copy is exact and
// alone, a signal or a write failure leaves nothing under the name,
// another's file that takes the name is kept, and a caller's ignored
// SIGHUP stays ignored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fifo_feeder.h"
#include "harness.h"
#include "tests/common/system.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

enum class ground { folder, tmpfs, bindfs, fat };

struct place {
    const program* prog;
    ground where;
    way path;           // the way of publishing the run must take there
    bool unprivileged;  // the program runs as the unprivileged user
};

const char* ground_name(ground g) {
    switch (g) {
    case ground::folder: return "folder";
    case ground::tmpfs: return "tmpfs";
    case ground::bindfs: return "bindfs";
    case ground::fat: return "fat";
    }
    return "?";
}

void PrintTo(const place& c, std::ostream* os) {
    *os << c.prog->name << " on " << ground_name(c.where)
        << (c.unprivileged ? " as an unprivileged user" : "");
}

// Every build in a folder of the disk, and the default programs on each
// file system that takes them another way; each as the test's user and as
// the unprivileged one.  Those whose way is in the set, with known
// temporaries (the test builds') where asked, and on grounds that keep a
// folder's size and links (tmpfs and the disk) where asked.
std::vector<place> places(ways in, bool known = false, bool sized = false) {
    std::vector<place> all;
    for (const program* p : all_paths) all.push_back({p, ground::folder, p->publishing_way, false});
    for (const program* p : both) {
        all.push_back({p, ground::tmpfs, p->publishing_way, false});
        all.push_back({p, ground::bindfs, way::temporary_link, false});
        all.push_back({p, ground::fat, way::named_at_once, false});
    }
    std::vector<place> chosen;
    for (bool unprivileged : {false, true})
        for (place c : all) {
            if ((in & one(c.path)) == 0 || (known && !known_temporaries(*c.prog)) ||
                (sized && c.where != ground::folder && c.where != ground::tmpfs))
                continue;
            c.unprivileged = unprivileged;
            chosen.push_back(c);
        }
    return chosen;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool quiet(const std::string& shell_command) {
    return std::system((shell_command + " >/dev/null 2>&1").c_str()) == 0;
}

bool has_tool(const char* name) { return quiet(std::string("command -v ") + name); }

// The destination's folder "d" in the test's folder, on the ground of the
// case, owned by the unprivileged user when the program runs as that user.
// Mounts need root; FUSE needs /dev/fuse and its programs.  A test whose
// name holds "full" gets a small file system, so that it fills.
class publishing : public folder_test, public ::testing::WithParamInterface<place> {
protected:
    void SetUp() override {
        folder_test::SetUp();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        small_ = name.find("full") != std::string::npos;
        ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
        const ground g = GetParam().where;
        if (GetParam().unprivileged) {
            if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
            std::string why;
            program_ = reachable_copy(prog(), &why);
            if (program_.empty()) GTEST_SKIP() << why;
        }
        if (g == ground::folder && !small_) return own_folder(path("d"));
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
        if ((g == ground::bindfs || g == ground::fat) && ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "FUSE is absent here (no /dev/fuse)";
        if (g == ground::folder || g == ground::tmpfs) {
            mount_tmpfs(path("d"));
            own_folder(path("d"));
        } else if (g == ground::bindfs) {
            ASSERT_TRUE(has_tool("bindfs")) << "bindfs is not installed (.ci/run installs it)";
            ASSERT_EQ(::mkdir(path("backing").c_str(), 0755), 0);
            if (small_) mount_tmpfs(path("backing"));
            if (IsSkipped()) return;
            own_folder(path("backing"));
            // As root, bindfs lets every user in (allow_other).
            if (!quiet("bindfs '" + path("backing") + "' '" + path("d") + "'"))
                GTEST_SKIP() << "bindfs may not mount here";
            mounted_.push_back(path("d"));
        } else {
            ASSERT_TRUE(has_tool("fusefat") && has_tool("mkfs.fat"))
                << "fusefat or dosfstools is not installed (.ci/run installs them)";
            const char* format = small_ ? "mkfs.fat -C '" : "mkfs.fat -F 16 -C '";
            ASSERT_TRUE(quiet(format + path("img") + "' " + (small_ ? "512" : "16384")));
            // FAT has no owners: the mount shows its files as the user's.
            const std::string owner = GetParam().unprivileged
                                          ? ",allow_other,uid=" + std::to_string(unprivileged_user) +
                                                ",gid=" + std::to_string(unprivileged_user)
                                          : "";
            if (!quiet("fusefat -o rw+" + owner + " '" + path("img") + "' '" + path("d") + "'"))
                GTEST_SKIP() << "fusefat may not mount here";
            mounted_.push_back(path("d"));
        }
    }

    void TearDown() override {
        for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) unmount(*at);
        folder_test::TearDown();
    }

    const program& prog() const { return *GetParam().prog; }
    way publishing_way() const { return GetParam().path; }

    // The program run in the test's folder, as the unprivileged user where
    // the case asks it: setup first, then the change of user.
    command command_of(std::vector<std::string> args, std::function<void()> setup = {}) {
        command c = command_for(prog(), std::move(args), input::null(), std::move(setup));
        if (GetParam().unprivileged) {
            c.path = program_;
            c.setup = [first = c.setup] {
                if (first) first();
                become_unprivileged();
            };
        }
        return c;
    }
    result run_program(std::vector<std::string> args, std::function<void()> setup = {}) {
        return run(command_of(std::move(args), std::move(setup)));
    }

    // What the destination's folder holds, and for bindfs the folder under it.
    void expect_holds(const std::vector<std::string>& names) {
        EXPECT_EQ(entries(path("d")), names);
        if (GetParam().where == ground::bindfs) {
            EXPECT_EQ(entries(path("backing")), names);
        }
    }

    std::unique_ptr<child> start_copy(fifo_feeder& feeder, std::function<void()> setup = {}) {
        auto c = std::make_unique<child>(command_of({"fifo", "d/out"}, std::move(setup)));
        feeder.allow(1 << 20);
        EXPECT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
        return c;
    }

private:
    void mount_tmpfs(const std::string& at) {
        const char* size = small_ ? "size=256k" : "size=16m";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size) != 0)
            GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
        mounted_.push_back(at);
    }

    void own_folder(const std::string& at) {
        if (GetParam().unprivileged) {
            ASSERT_EQ(::chown(at.c_str(), unprivileged_user, unprivileged_user), 0);
        }
    }

    // A FUSE daemon may still hold the mount for a moment after its last
    // file closed; a lazy unmount ends it whatever holds it.
    static void unmount(const std::string& at) {
        for (int i = 0; i < 50; ++i) {
            if (::umount2(at.c_str(), 0) == 0) return;
            if (errno != EBUSY) break;
            std::this_thread::sleep_for(20ms);
        }
        if (::umount2(at.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << at << ": " << std::strerror(errno);
    }

    bool small_ = false;
    std::string program_;  // the copy the unprivileged user runs
    std::vector<std::string> mounted_;
};

std::string place_name(const ::testing::TestParamInfo<place>& info) {
    return std::string(info.param.prog->name) + "_on_" + ground_name(info.param.where) +
           (info.param.unprivileged ? "_unprivileged" : "");
}

// Every byte value, every line end and its neighbours, across a gather.
bytes sample_text() {
    bytes text;
    for (int i = 0; i < 40000; ++i) text += static_cast<char>((i * 7919) % 256);
    text += "\r\n\r\r\n\n\r";
    return text + "end\x1a" "after";
}

TEST_P(publishing, the_copy_is_exact_and_alone) {
    const bytes text = sample_text();
    write_file(path("in"), text);
    expect_run(run_program({"in", "d/out"}), signoff(prog()), 0);
    EXPECT_TRUE(same_bytes(prog().convert(text), read_file(path("d/out"))));
    expect_holds({"out"});
}

// The first real-time signal free in both C libraries: musl keeps up to
// 34 for itself, where glibc's SIGRTMIN is 34.
const int real_time_signal = SIGRTMIN + 1;
// Those the C libraries keep for themselves (glibc 32 and 33, musl 32 to
// 34): their sigaction refuses them, yet by default each ends the program.
// The build against POSIX alone meets them on Linux all the same.
constexpr int reserved_signals[] = {32, 33, 34};

// Caught or not, a signal that ends the program leaves nothing under the
// name; on every way but named at once the name never held the partial
// copy.  SIGKILL can leave a partial file named at once, and a temporary
// where there is one.
TEST_P(publishing, a_signal_during_the_copy_leaves_nothing_under_the_name) {
    for (int sig : {SIGTERM, SIGKILL, SIGINT, SIGUSR1, SIGALRM, SIGUSR2, SIGVTALRM, SIGPROF,
                    SIGBUS, SIGXCPU, real_time_signal, SIGRTMAX, reserved_signals[0],
                    reserved_signals[1], reserved_signals[2]}) {
        if (sig == SIGKILL && publishing_way() == way::named_at_once) continue;
        // qemu-user keeps real-time signals of the host for its own use.
        if (sig >= reserved_signals[0] && under_emulation()) continue;
        SCOPED_TRACE(files::signal_abbreviation(sig));
        {
            fifo_feeder feeder(path("fifo"));
            auto c = start_copy(feeder, size_limit(RLIM_INFINITY));
            if (publishing_way() == way::named_at_once)
                EXPECT_TRUE(exists(path("d/out"))) << "the test must see a partial file";
            else
                EXPECT_FALSE(exists(path("d/out"))) << "an incomplete copy must have no name";
            ASSERT_EQ(::kill(c->pid(), sig), 0);
            result r = c->finish();
            EXPECT_EQ(r.signal, sig) << "exit status " << r.status;
            EXPECT_EQ(r.err, "");
        }
        ::unlink(path("fifo").c_str());
        std::vector<std::string> left = entries(path("d"));
        if (sig == SIGKILL && publishing_way() != way::unnamed && left.size() == 1 &&
            left[0].rfind(".out.", 0) == 0) {
            ::unlink(path("d/" + left[0]).c_str());
            left.clear();
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "only a temporary may stay, after SIGKILL";
        for (const std::string& name : left) ::unlink(path("d/" + name).c_str());
    }
}

// Another's file that takes the name during the copy is never replaced,
// and never signed off.  Named at once, only moving the partial file away
// frees the name: the copy stays under the name it was moved to.  (On
// fusefat a file moved while open shows the size it had then: the name
// is what tells, not the size.)
TEST_P(publishing, a_file_that_takes_the_name_during_the_copy_is_kept) {
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder);
    const bool named_at_once = publishing_way() == way::named_at_once;
    if (named_at_once) {
        ASSERT_EQ(::rename(path("d/out").c_str(), path("d/moved").c_str()), 0);
    }
    write_file(path("d/out"), "another's\r\n");
    feeder.close_writer();
    expect_run(c->finish(), already_exists("d/out"), 1);
    if (named_at_once)
        expect_holds({"moved", "out"});
    else
        expect_holds({"out"});
    EXPECT_EQ(read_file(path("d/out")), "another's\r\n");
}

// On a small file system: first a file-size limit below its room, then the
// room itself runs out.  Either is "cannot write", and nothing stays.
TEST_P(publishing, a_full_file_system_or_size_limit_gives_cannot_write) {
    write_file(path("in"), bytes(2 << 20, 'x'));
    SCOPED_TRACE("size limit");
    expect_run(run_program({"in", "d/out"}, size_limit(64 << 10)), cannot_write("d/out"), 1);
    expect_holds({});
    SCOPED_TRACE("full file system");
    expect_run(run_program({"in", "d/out"}), cannot_write("d/out"), 1);
    expect_holds({});
}

// Under nohup the caller ignores SIGHUP: a hang-up during the copy changes
// nothing, and the copy completes.
TEST_P(publishing, an_ignored_hangup_leaves_the_copy_to_complete) {
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder, [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_EQ(::kill(c->pid(), SIGHUP), 0);
    EXPECT_TRUE(c->still_running_after(100ms)) << "SIGHUP was ignored by the caller";
    feeder.close_writer();
    expect_run(c->finish(), signoff(prog()), 0);
    const bytes fed = fed_text(1u << 20);
    EXPECT_TRUE(same_bytes(prog().convert(fed), read_file(path("d/out"))));
    expect_holds({"out"});
}

INSTANTIATE_TEST_SUITE_P(, publishing, ::testing::ValuesIn(places(applies::every_way)),
                         place_name);

// --- made under a temporary name ----------------------------------------

class publishing_temporary : public publishing {};

// Another's file moved onto the temporary during the copy never gets the
// name, and is left as it was; the copy then fails.  When the copy was
// moved away first, it still has a name: where a descriptor is linked, the
// copy itself is named; elsewhere the temporary is found not to be this
// run's file, and the copy fails.
TEST_P(publishing_temporary, a_file_moved_onto_the_temporary_never_gets_the_name) {
    for (bool moved_away : {false, true}) {
        SCOPED_TRACE(moved_away ? "the copy moved away first" : "the copy replaced");
        fifo_feeder feeder(path("fifo"));
        auto c = start_copy(feeder);
        const std::vector<std::string> temporaries = temporaries_of(path("d"), "out");
        ASSERT_EQ(temporaries.size(), 1u) << "the copy must be under its temporary";
        const std::string temporary = "d/" + temporaries[0];
        if (moved_away) {
            ASSERT_EQ(::rename(path(temporary).c_str(), path("d/moved").c_str()), 0);
        }
        write_file(path("d/theirs"), "another's\r\n");
        ASSERT_EQ(::rename(path("d/theirs").c_str(), path(temporary).c_str()), 0);
        feeder.close_writer();
        result r = c->finish();
        EXPECT_EQ(read_file(path(temporary)), "another's\r\n");
        std::vector<std::string> left = {temporaries[0]};
        if (moved_away) left.push_back("moved");
        if (moved_away && links_descriptors && publishing_way() == way::temporary_link) {
            expect_run(r, signoff(prog()), 0);
            const bytes fed = fed_text(1u << 20);
            EXPECT_TRUE(same_bytes(prog().convert(fed), read_file(path("d/out"))));
            left.push_back("out");
        } else {
            expect_run(r, cannot_write("d/out"), 1);
        }
        std::sort(left.begin(), left.end());
        expect_holds(left);
        for (const std::string& name : entries(path("d"))) ::unlink(path("d/" + name).c_str());
        ::unlink(path("fifo").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(, publishing_temporary,
                         ::testing::ValuesIn(places(applies::a_temporary)), place_name);

// The test builds try the temporary names of fixed seeds, ".out.aaaaaa"
// first; the programs themselves try fresh ones.
class publishing_known_temporary : public publishing {};

// A stale temporary under the first name tried is passed over, never
// opened: another's file under it stays as it was, and the copy is made
// under the next name as ever, never under its own name at once.
TEST_P(publishing_known_temporary, a_file_under_the_first_temporary_name_is_passed_over) {
    write_file(path("d/.out.aaaaaa"), "another's\r\n");
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder);
    const std::vector<std::string> during = entries(path("d"));
    feeder.close_writer();
    expect_run(c->finish(), signoff(prog()), 0);
    ASSERT_EQ(during.size(), 2u) << "the stale temporary and the copy's own";
    EXPECT_EQ(during[0], ".out.aaaaaa");
    EXPECT_EQ(during[1].rfind(".out.", 0), 0u) << "the copy must be under a temporary name";
    const bytes fed = fed_text(1u << 20);
    EXPECT_TRUE(same_bytes(prog().convert(fed), read_file(path("d/out"))));
    EXPECT_EQ(read_file(path("d/.out.aaaaaa")), "another's\r\n");
    expect_holds({".out.aaaaaa", "out"});
}

INSTANTIATE_TEST_SUITE_P(, publishing_known_temporary,
                         ::testing::ValuesIn(places(applies::a_temporary, true)), place_name);

// --- under the name at once -------------------------------------------------

class publishing_named_at_once : public publishing {};

// Named at once: a second name given to the partial file, and the copy is
// not this run's alone: it fails, and only the other name stays.  The
// file gets the mode the caller's umask leaves of 0666.
TEST_P(publishing_named_at_once, a_file_named_at_once_is_alone_and_gets_the_mode_the_umask_leaves) {
    {
        fifo_feeder feeder(path("fifo"));
        auto c = start_copy(feeder);
        ASSERT_EQ(::link(path("d/out").c_str(), path("d/also").c_str()), 0);
        feeder.close_writer();
        expect_run(c->finish(), cannot_write("d/out"), 1);
        expect_holds({"also"});
    }
    ::unlink(path("d/also").c_str());
    write_file(path("in"), "a\rb\r");
    expect_run(run_program({"in", "d/out"}, [] { ::umask(077); }), signoff(prog()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Named at once, the file has no permissions until its data are complete:
// another program of the same user cannot open it to write.  The superuser
// can; bytes it adds are found by the size, and the copy fails.
TEST_P(publishing_named_at_once, another_writer_never_gets_its_bytes_signed_off) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, which may write a file without permissions";
    {
        fifo_feeder feeder(path("fifo"));
        auto c = start_copy(feeder);
        // More than the copy can hold, so that its own writes cannot cover it.
        const int fd = ::open(path("d/out").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0) << "root may write any file";
        const bytes theirs(4 << 20, 't');
        ASSERT_EQ(::write(fd, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
        ::close(fd);
        feeder.close_writer();
        expect_run(c->finish(), cannot_write("d/out"), 1);
        expect_holds({});
    }
    ::unlink(path("fifo").c_str());
    // As a user who is not root, the folder its own.
    std::string why;
    const std::string program = reachable_copy(prog(), &why);
    if (program.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chown(path("d").c_str(), unprivileged_user, unprivileged_user), 0);
    fifo_feeder feeder(path("fifo"));
    command as_nobody = command_for(prog(), {"fifo", "d/out"}, input::null(), become_unprivileged);
    as_nobody.path = program;
    child c(as_nobody);
    feeder.allow(1 << 20);
    ASSERT_TRUE(feeder.fed(1 << 20)) << "the copy did not take its source";
    for (int how : {O_TRUNC, O_APPEND}) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            become_unprivileged();
            const int fd = ::open(path("d/out").c_str(), O_WRONLY | how);
            ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_EQ(status, 0) << "another writer could open the partial copy";
    }
    feeder.close_writer();
    result r = c.finish();
    expect_run(r, signoff(prog()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode the file would have had";
    expect_holds({"out"});
}

// Only where a folder keeps a file's size and links: fusefat sets a file's
// size at each write (bytes added after the end of the copy do not survive
// its next write), and makes no second name.
INSTANTIATE_TEST_SUITE_P(, publishing_named_at_once,
                         ::testing::ValuesIn(places(applies::named_at_once, false, true)),
                         place_name);

// --- linked through the descriptor ------------------------------------------

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#else
constexpr unsigned this_arch = AUDIT_ARCH_I386;
#endif

// In the child, before exec: every linkat with AT_EMPTY_PATH fails, as it
// does without the privilege it needs on older systems, so that the link
// through /proc/self/fd is what names the file; with other_error, every
// other linkat fails with it.  Ends the child with 124 when the filter
// cannot be had.
void refuse_links_by_empty_path(int other_error = 0) {
    const unsigned others =
        other_error == 0 ? SECCOMP_RET_ALLOW
                         : SECCOMP_RET_ERRNO | (static_cast<unsigned>(other_error) & SECCOMP_RET_DATA);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags, the fifth argument: its low half, on these
        // little-endian machines.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOENT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, others),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        ::_exit(124);
}
#define EOL_E2E_REFUSES_EMPTY_PATH 1
#endif

class descriptor_link : public folder_test, public ::testing::WithParamInterface<const program*> {};

// The open file is linked by its own number in /proc/self/fd, even where
// no other link of a descriptor is there: with many descriptors inherited,
// all open on another's file, the copy's number has two digits, and
// another's file must not be the one linked.
TEST_P(descriptor_link, links_the_file_by_its_own_number) {
#if defined(EOL_E2E_REFUSES_EMPTY_PATH)
    if (under_emulation()) GTEST_SKIP() << "the filter would see the emulator's calls";
    write_file(path("in"), "a\rb\r\n");
    write_file(path("theirs"), "another's\r\n");
    const std::string theirs = path("theirs");
    result r = run_in(*GetParam(), {"in", "out"}, input::null(), [theirs] {
        const int fd = ::open(theirs.c_str(), O_RDONLY);
        for (int n = 3; n < 60; ++n)
            if (n != fd) ::dup2(fd, n);
        refuse_links_by_empty_path();
    });
    ASSERT_NE(r.status, 124) << "no system call filter here";
    expect_run(r, signoff(*GetParam()), 0);
    EXPECT_EQ(read_file(path("out")), GetParam()->convert("a\rb\r\n"));
    struct stat st;
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "another's file was linked";
    EXPECT_EQ(read_file(theirs), "another's\r\n");
#else
    GTEST_SKIP() << "the system call filter is written for Linux on x86 alone";
#endif
}

// None where POSIX alone is built for: no descriptor is linked there.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(descriptor_link);
INSTANTIATE_TEST_SUITE_P(, descriptor_link,
                         ::testing::ValuesIn(builds(applies::named_through_the_descriptor)),
                         program_name);

// A full disk or quota at the link of an unnamed file through
// /proc/self/fd says so, though the link by AT_EMPTY_PATH after it is
// refused for want of privilege.  (A temporary whose link is refused is
// renamed instead.)
class unnamed_link : public folder_test, public ::testing::WithParamInterface<const program*> {};

TEST_P(unnamed_link, a_full_disk_at_the_link_gives_cannot_write) {
#if defined(EOL_E2E_REFUSES_EMPTY_PATH)
    if (under_emulation()) GTEST_SKIP() << "the filter would see the emulator's calls";
    write_file(path("in"), "a\rb\r\n");
    for (const int error : {ENOSPC, EDQUOT}) {
        SCOPED_TRACE(error);
        result r = run_in(*GetParam(), {"in", "out"}, input::null(),
                          [error] { refuse_links_by_empty_path(error); });
        ASSERT_NE(r.status, 124) << "no system call filter here";
        expect_run(r, cannot_write("out"), 1);
        EXPECT_FALSE(exists(path("out")));
        EXPECT_EQ(temporaries_of(dir(), "out"), std::vector<std::string>{});
    }
#else
    GTEST_SKIP() << "the system call filter is written for Linux on x86 alone";
#endif
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(unnamed_link);
INSTANTIATE_TEST_SUITE_P(, unnamed_link,
                         ::testing::ValuesIn(builds(applies::unnamed &
                                                    applies::named_through_the_descriptor)),
                         program_name);

// A test killed before its TearDown (as ctest kills one at its timeout)
// leaves no mount and no folder: the guard of its folder, out of its
// process tree, unmounts what it mounted there and removes the folder and
// what lies beside it.
class killed_test : public folder_test {};

TEST_F(killed_test, leaves_no_mount_and_no_folder) {
    const std::string left = path("left");
    ASSERT_EQ(::mkdir(left.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((left + "/d").c_str(), 0755), 0);
    write_file(left + ".trace", "beside it\n");
    const bool mounts = ::geteuid() == 0 &&
                        ::mount("tmpfs", (left + "/d").c_str(), "tmpfs", 0, "size=64k") == 0;
    if (mounts) write_file(left + "/d/file", "on the mount\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t test = ::fork();
    if (test == 0) {
        // The killed test: it holds the guard's pipe, and dies unannounced.
        ::close(ready[0]);
        const int guard = guard_folder(left);
        (void)!::write(ready[1], guard >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(said, 'y') << "no guard could be started";
    ASSERT_EQ(::kill(test, SIGKILL), 0);
    ASSERT_EQ(::waitpid(test, nullptr, 0), test);
    EXPECT_TRUE(eventually([&] { return !exists(left) && !exists(left + ".trace"); }))
        << "the killed test's folder stays";
    if (mounts) {
        EXPECT_TRUE(eventually([&] {
            return read_file("/proc/self/mountinfo").find(left) == std::string::npos;
        })) << "the killed test's mount stays";
        ::umount2((left + "/d").c_str(), MNT_DETACH);
    }
}

// A destination directly under / is made in /, not in the working folder.
class in_the_root : public folder_test, public ::testing::WithParamInterface<const program*> {};

TEST_P(in_the_root, is_made_in_the_root) {
    if (::access("/", W_OK) != 0) GTEST_SKIP() << "/ may not be written here";
    const std::string name = "eol-e2e-" + std::to_string(::getpid()) + "-" + GetParam()->name;
    write_file(path("in"), "a\rb\r\n");
    result r = run_in(*GetParam(), {"in", "/" + name});
    const bytes made = read_file("/" + name);
    const std::vector<std::string> left = temporaries_of("/", name);
    ::unlink(("/" + name).c_str());
    for (const std::string& t : left) ::unlink(("/" + t).c_str());
    expect_run(r, signoff(*GetParam()), 0);
    EXPECT_EQ(made, GetParam()->convert("a\rb\r\n"));
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(entries(dir()), std::vector<std::string>{"in"});
}

std::string build_name(const ::testing::TestParamInfo<const program*>& build) {
    return build.param->name;
}

INSTANTIATE_TEST_SUITE_P(, in_the_root, ::testing::ValuesIn(all_paths), build_name);

}  // namespace
}  // namespace e2e
