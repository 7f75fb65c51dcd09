// Each way a new file is published, through the test builds that start at
// it and on real file systems that take the default build there: tmpfs
// (an unnamed file), bindfs over a folder (no unnamed files, but links)
// and a FAT image through fusefat (neither: named at once).  On each the
// copy is exact and alone, a signal or a write failure leaves nothing
// under the name, another's file that takes the name is kept, and a
// caller's ignored SIGHUP stays ignored.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    way path;  // the way of publishing the run must take there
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
    *os << c.prog->name << " on " << ground_name(c.where);
}

const place places[] = {
    {&eolwiden, ground::folder, eolwiden.publishing_way},
    {&eolnarrow, ground::folder, eolnarrow.publishing_way},
    {&eolwiden_temporary_link, ground::folder, way::temporary_link},
    {&eolnarrow_temporary_link, ground::folder, way::temporary_link},
    {&eolwiden_temporary_rename, ground::folder, eolwiden_temporary_rename.publishing_way},
    {&eolnarrow_temporary_rename, ground::folder, eolnarrow_temporary_rename.publishing_way},
    {&eolwiden_named_at_once, ground::folder, way::named_at_once},
    {&eolnarrow_named_at_once, ground::folder, way::named_at_once},
    {&eolwiden, ground::tmpfs, eolwiden.publishing_way},
    {&eolnarrow, ground::tmpfs, eolnarrow.publishing_way},
    {&eolwiden, ground::bindfs, way::temporary_link},
    {&eolnarrow, ground::bindfs, way::temporary_link},
    {&eolwiden, ground::fat, way::named_at_once},
    {&eolnarrow, ground::fat, way::named_at_once},
};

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
// case.  Mounts need root; FUSE needs /dev/fuse and its programs.  A test
// whose name holds "full" gets a small file system, so that it fills.
class publishing : public folder_test, public ::testing::WithParamInterface<place> {
protected:
    void SetUp() override {
        folder_test::SetUp();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        small_ = name.find("full") != std::string::npos;
        ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
        const ground g = GetParam().where;
        if (g == ground::folder && !small_) return;
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
        if ((g == ground::bindfs || g == ground::fat) && ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "FUSE is absent here (no /dev/fuse)";
        if (g == ground::folder || g == ground::tmpfs) {
            mount_tmpfs(path("d"));
        } else if (g == ground::bindfs) {
            ASSERT_TRUE(has_tool("bindfs")) << "bindfs is not installed (.ci/run installs it)";
            ASSERT_EQ(::mkdir(path("backing").c_str(), 0755), 0);
            if (small_) mount_tmpfs(path("backing"));
            if (IsSkipped()) return;
            if (!quiet("bindfs '" + path("backing") + "' '" + path("d") + "'"))
                GTEST_SKIP() << "bindfs may not mount here";
            mounted_.push_back(path("d"));
        } else {
            ASSERT_TRUE(has_tool("fusefat") && has_tool("mkfs.fat"))
                << "fusefat or dosfstools is not installed (.ci/run installs them)";
            const char* format = small_ ? "mkfs.fat -C '" : "mkfs.fat -F 16 -C '";
            ASSERT_TRUE(quiet(format + path("img") + "' " + (small_ ? "512" : "16384")));
            if (!quiet("fusefat -o rw+ '" + path("img") + "' '" + path("d") + "'"))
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

    // What the destination's folder holds, and for bindfs the folder under it.
    void expect_holds(const std::vector<std::string>& names) {
        EXPECT_EQ(entries(path("d")), names);
        if (GetParam().where == ground::bindfs) {
            EXPECT_EQ(entries(path("backing")), names);
        }
    }

    std::unique_ptr<child> start_copy(fifo_feeder& feeder, std::function<void()> setup = {}) {
        auto c = std::make_unique<child>(
            command_for(prog(), {"fifo", "d/out"}, input::null(), std::move(setup)));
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
    std::vector<std::string> mounted_;
};

std::string place_name(const ::testing::TestParamInfo<place>& info) {
    return std::string(info.param.prog->name) + "_on_" + ground_name(info.param.where);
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
    expect_run(run_in(prog(), {"in", "d/out"}), signoff(prog()), 0);
    EXPECT_TRUE(same_bytes(prog().convert(text), read_file(path("d/out"))));
    expect_holds({"out"});
}

// The first real-time signal free in both C libraries: musl keeps up to
// 34 for itself, where glibc's SIGRTMIN is 34.
const int real_time_signal = SIGRTMIN + 1;
// Those the C libraries keep for themselves (glibc 32 and 33, musl 32 to
// 34): their sigaction refuses them, yet by default each ends the program.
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
        // The systems POSIX alone stands in for keep none for the C library.
        if (sig >= reserved_signals[0] && sig < SIGRTMIN && strict_posix) continue;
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
// frees the name: the copy stays under the name it was moved to.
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

// Another's file moved onto the temporary during the copy never gets the
// name, and is left as it was; the copy then fails.  When the copy was
// moved away first, it still has a name: where a descriptor is linked, the
// copy itself is named; elsewhere the temporary is found not to be this
// run's file, and the copy fails.
TEST_P(publishing, a_file_moved_onto_the_temporary_never_gets_the_name) {
    if (publishing_way() != way::temporary_link && publishing_way() != way::temporary_rename)
        GTEST_SKIP() << "no temporary here";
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
            bytes fed;
            while (fed.size() < (1u << 20)) fed += line;
            fed.resize(1 << 20);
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

// The test builds try the temporary names of fixed seeds, ".out.aaaaaa"
// first; the programs themselves try fresh ones.
bool fixed_seeds(const program& p) { return &p != &eolwiden && &p != &eolnarrow; }

// A temporary name that is taken is passed over, never opened: another's
// file under it stays as it was.
TEST_P(publishing, a_file_under_a_temporary_name_is_passed_over) {
    if (!fixed_seeds(prog()) || (publishing_way() != way::temporary_link &&
                                 publishing_way() != way::temporary_rename))
        GTEST_SKIP() << "no temporary name known here";
    write_file(path("d/.out.aaaaaa"), "another's\r\n");
    write_file(path("in"), "a\rb\r");
    expect_run(run_in(prog(), {"in", "d/out"}), signoff(prog()), 0);
    EXPECT_EQ(read_file(path("d/out")), prog().convert("a\rb\r"));
    EXPECT_EQ(read_file(path("d/.out.aaaaaa")), "another's\r\n");
    expect_holds({".out.aaaaaa", "out"});
}

// Named at once: a second name given to the partial file, and the copy is
// not this run's alone: it fails, and only the other name stays.  The
// file gets the mode the caller's umask leaves of 0666.
TEST_P(publishing, a_file_named_at_once_is_alone_and_gets_the_mode_the_umask_leaves) {
    if (publishing_way() != way::named_at_once || GetParam().where != ground::folder)
        GTEST_SKIP() << "not named at once, or no links here";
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
    expect_run(run_in(prog(), {"in", "d/out"}, input::null(), [] { ::umask(077); }),
               signoff(prog()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Named at once, the file has no permissions until its data are complete:
// another program of the same user cannot open it to write.  The superuser
// can; bytes it adds are found by the size, and the copy fails.
TEST_P(publishing, another_writer_never_gets_its_bytes_signed_off) {
    if (publishing_way() != way::named_at_once)
        GTEST_SKIP() << "only a file named at once can be opened";
    // fusefat sets a file's size at each write: bytes added after the end
    // of the copy do not survive its next write.
    if (GetParam().where != ground::folder) GTEST_SKIP() << "the file system keeps no size";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, who alone may open the partial file";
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
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    ASSERT_EQ(::chown(path("d").c_str(), 65534, 65534), 0);
    auto as_nobody = [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(125);
    };
    fifo_feeder feeder(path("fifo"));
    auto c = start_copy(feeder, as_nobody);
    for (int how : {O_TRUNC, O_APPEND}) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            as_nobody();
            const int fd = ::open(path("d/out").c_str(), O_WRONLY | how);
            ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_EQ(status, 0) << "another writer could open the partial copy";
    }
    feeder.close_writer();
    result r = c->finish();
    if (r.status == 125) GTEST_SKIP() << "cannot become an unprivileged user here";
    expect_run(r, signoff(prog()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode the file would have had";
    expect_holds({"out"});
}

// On a small file system: first a file-size limit below its room, then the
// room itself runs out.  Either is "cannot write", and nothing stays.
TEST_P(publishing, a_full_file_system_or_size_limit_gives_cannot_write) {
    write_file(path("in"), bytes(2 << 20, 'x'));
    SCOPED_TRACE("size limit");
    expect_run(run_in(prog(), {"in", "d/out"}, input::null(), size_limit(64 << 10)),
               cannot_write("d/out"), 1);
    expect_holds({});
    SCOPED_TRACE("full file system");
    expect_run(run_in(prog(), {"in", "d/out"}), cannot_write("d/out"), 1);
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
    bytes fed;
    while (fed.size() < (1u << 20)) fed += line;
    fed.resize(1 << 20);
    EXPECT_TRUE(same_bytes(prog().convert(fed), read_file(path("d/out"))));
    expect_holds({"out"});
}

INSTANTIATE_TEST_SUITE_P(, publishing, ::testing::ValuesIn(places), place_name);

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
