// platform-check for macOS, Linux and the BSDs: tries, in a folder the user
// names, each call that the programs rely on, in the ways they make it, and
// prints one line for each: "holds", what the system said, or that this
// system has no such call.  For a first run on a new machine or file
// system, and a report of it.
//
// usage: platform-check FOLDER
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char name_and_version[] = "platform-check " EOL_VERSION;

void say(const char* what, bool held, int error = 0, const std::string& more = "") {
    std::printf("%s:%*s", what, static_cast<int>(48 - std::strlen(what)), "");
    if (held) std::printf("holds");
    else std::printf("error %d: %s", error, std::strerror(error));
    if (!more.empty()) std::printf(" (%s)", more.c_str());
    std::printf("\n");
}

void say_call(const char* what, int result) { say(what, result == 0, errno); }

void not_here(const char* what) {
    std::printf("%s:%*snot on this system\n", what, static_cast<int>(48 - std::strlen(what)), "");
}

// The flag that opens a folder for its search alone, as the programs
// take it: macOS 13 has O_EXEC, which the headers of macOS 11 lack.
#if defined(__APPLE__) && !defined(O_EXEC)
constexpr int search_only = 0x40000000;
const char* const search_name = "O_EXEC, by its value";
#elif defined(O_SEARCH)
constexpr int search_only = O_SEARCH;
const char* const search_name = "O_SEARCH";
#elif defined(O_EXEC)
constexpr int search_only = O_EXEC;
const char* const search_name = "O_EXEC";
#elif defined(O_PATH)
constexpr int search_only = O_PATH;
const char* const search_name = "O_PATH";
#else
constexpr int search_only = -1;
const char* const search_name = "";
#endif

bool same_file(int folder, const char* name, int fd) {
    struct stat a, b;
    return ::fstatat(folder, name, &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: platform-check FOLDER\n");
        return 2;
    }
    std::printf("%s in %s\n", name_and_version, argv[1]);
    const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    say_call("open the folder for reading", folder >= 0 ? 0 : -1);
    if (folder < 0) return 1;
    if (search_only != -1) {
        const int search = ::open(argv[1], search_only | O_DIRECTORY | O_CLOEXEC);
        say("open the folder for its search alone", search >= 0, errno, search_name);
        if (search >= 0) {
            say_call("fsync a folder held for its search", ::fsync(search));
            ::close(search);
        }
    } else {
        not_here("open the folder for its search alone");
    }
    say_call("fsync the folder", ::fsync(folder));
#if defined(F_FULLFSYNC)
    say_call("fcntl F_FULLFSYNC on the folder", ::fcntl(folder, F_FULLFSYNC));
#else
    not_here("fcntl F_FULLFSYNC on the folder");
#endif

    const std::string stem = ".platform-check." + std::to_string(::getpid());
    const std::string a = stem + ".a", b = stem + ".b", c = stem + ".c", d = stem + ".d";
    const int fd = ::openat(folder, a.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    say_call("make a file under a temporary name", fd >= 0 ? 0 : -1);
    if (fd < 0) return 1;
    say_call("write to it", ::write(fd, "platform-check\n", 15) == 15 ? 0 : -1);
#if defined(F_FULLFSYNC)
    say_call("fcntl F_FULLFSYNC on the file", ::fcntl(fd, F_FULLFSYNC));
#else
    not_here("fcntl F_FULLFSYNC on the file");
#endif
#if defined(__linux__) || (defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0)
    say_call("fdatasync the file", ::fdatasync(fd));
#else
    not_here("fdatasync the file");
#endif
#if defined(__linux__)
    say_call("syncfs, the file system", ::syncfs(fd));
#elif defined(SYNC_VOLUME_FULLSYNC) && defined(SYNC_VOLUME_WAIT)
    say_call("fsync_volume_np, the file system",
             ::fsync_volume_np(fd, SYNC_VOLUME_FULLSYNC | SYNC_VOLUME_WAIT));
#else
    not_here("a sync of the file system");
#endif
    say_call("link the temporary to a name", ::linkat(folder, a.c_str(), folder, b.c_str(), 0));
    ::unlinkat(folder, b.c_str(), 0);
#if defined(__linux__)
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    say("make a file without a name (O_TMPFILE)", unnamed >= 0, errno);
    if (unnamed >= 0) {
        const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
        say_call("link it through /proc/self/fd",
                 ::linkat(AT_FDCWD, proc.c_str(), folder, c.c_str(), AT_SYMLINK_FOLLOW));
        ::unlinkat(folder, c.c_str(), 0);
        say_call("link it by AT_EMPTY_PATH", ::linkat(unnamed, "", folder, c.c_str(), AT_EMPTY_PATH));
        ::unlinkat(folder, c.c_str(), 0);
        ::close(unnamed);
    }
    say_call("renameat2 RENAME_NOREPLACE", ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_NOREPLACE));
    const int taken = ::openat(folder, d.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int over = ::renameat2(folder, b.c_str(), folder, d.c_str(), RENAME_NOREPLACE);
    say("... onto a name taken, refused with EEXIST", over != 0 && errno == EEXIST,
        over == 0 ? 0 : errno, over == 0 ? "it replaced the file" : "");
#elif defined(__APPLE__) && defined(RENAME_EXCL)
    not_here("make a file without a name (O_TMPFILE)");
    say_call("renameatx_np RENAME_EXCL", ::renameatx_np(folder, a.c_str(), folder, b.c_str(), RENAME_EXCL));
    const int taken = ::openat(folder, d.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int over = ::renameatx_np(folder, b.c_str(), folder, d.c_str(), RENAME_EXCL);
    say("... onto a name taken, refused with EEXIST", over != 0 && errno == EEXIST,
        over == 0 ? 0 : errno, over == 0 ? "it replaced the file" : "");
#else
    not_here("make a file without a name (O_TMPFILE)");
    not_here("a rename that never replaces");
    const int taken = -1;
    say_call("renameat", ::renameat(folder, a.c_str(), folder, b.c_str()));
#endif
    say("the name holds the file (device and inode)", same_file(folder, b.c_str(), fd), errno);
    if (taken >= 0) ::close(taken);
    ::unlinkat(folder, d.c_str(), 0);
    say_call("remove the name", ::unlinkat(folder, b.c_str(), 0));
    ::unlinkat(folder, a.c_str(), 0);
    ::close(fd);
    ::close(folder);
    return 0;
}
