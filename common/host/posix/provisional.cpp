// Provisional files: made in the destination's folder, and named only when
// complete and on the disk, with a call that never replaces a name.
#include "common/host/posix/slot.h"
#include "common/host/temporary_name.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <stdio.h>
#endif

namespace dos::host {

using namespace posix;

[[gnu::weak]] publishing strongest_publishing() { return publishing::unnamed; }

namespace {

constexpr int cannot = -2;  // this way of making the file is not to be had here

// The name of a file that a failure left under its own name, for the
// message at the way out.
char stranded[256];
volatile bool is_stranded = false;

// Does the name in the folder still refer to the file this run made?
bool still_ours(int folder, const char* name, dev_t device, ino_t inode) {
    struct stat st;
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
           st.st_ino == inode;
}

// Opens the folder a name would be made in.  -1 with errno when it cannot.
int open_folder(const char* name, const char* last) {
    const std::size_t length = last == name ? 0 : last - name == 1 ? 1 : last - name - 1;
    char* folder = static_cast<char*>(std::malloc(length + 2));
    if (folder == nullptr) return -1;
    if (length == 0) {
        std::strcpy(folder, ".");
    } else {
        std::memcpy(folder, name, length);
        folder[length] = '\0';
    }
#if defined(O_DIRECTORY)
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
    // Hidden by some headers in strict POSIX: a file that is no folder then
    // fails at the first name made in it, with ENOTDIR all the same.
    int fd = ::open(folder, O_RDONLY | O_CLOEXEC);
#endif
#if defined(O_PATH)
    // A folder that may be written and searched but not listed.
    if (fd < 0 && errno == EACCES) fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    int error = errno;
    std::free(folder);
    errno = error;
    return fd;
}

// "/proc/self/fd/N", through which an unnamed file is given its name.
void fd_path(int fd, char (&path)[32]) {
    constexpr char prefix[] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + fd % 10); while ((fd /= 10) != 0);
    char* p = path;
    for (const char* c = prefix; *c; ++c) *p++ = *c;
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
}

// Is /proc/self/fd/N the open file itself?  A /proc that is not the
// system's could point it at another file.
bool proc_path_is(int fd, const char (&path)[32]) {
    struct stat through, itself;
    return ::stat(path, &through) == 0 && ::fstat(fd, &itself) == 0 &&
           through.st_dev == itself.st_dev && through.st_ino == itself.st_ino;
}

// An unnamed file in the folder, to be linked to its name later: the
// descriptor, -1 with errno, or cannot (no unnamed files, or no way to
// name one later).
int make_unnamed(int folder, unsigned permission) {
#if defined(O_TMPFILE) && defined(AT_SYMLINK_FOLLOW)
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permission);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return cannot;
        return -1;
    }
    char path[32];
    fd_path(fd, path);
    if (!proc_path_is(fd, path)) {
        ::close(fd);
        return cannot;
    }
    return fd;
#else
    (void)folder;
    (void)permission;
    return cannot;
#endif
}

// The temporary of a last part, freshly allocated.
char* temporary_name(const char* last, unsigned long seed) {
    const std::size_t length = std::strlen(last);
    char* name = static_cast<char*>(std::malloc(temporary_length(length) + 1));
    if (name != nullptr) dos::host::temporary_name(last, length, seed, name);
    return name;
}

unsigned long fresh_seed() {
    static unsigned long count = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long seed = static_cast<unsigned long>(now.tv_nsec) * 2654435761ul ^
                         static_cast<unsigned long>(now.tv_sec) ^
                         static_cast<unsigned long>(::getpid()) << 16 ^ ++count * 40503ul;
    return seed * 6364136223846793005ul + 1442695040888963407ul;
}

// Creates a file under a fresh temporary name: the descriptor (and
// *temporary its name), or -1 with errno.
int make_temporary(int folder, const char* last, unsigned permission, char** temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* name = temporary_name(last, fresh_seed());
        if (name == nullptr) return -1;
        int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                          permission);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        int error = errno;
        std::free(name);
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// A rename that fails rather than replace a name: 0, or -1 with errno
// (ENOSYS where the system has none).
int rename_without_replacing(int folder, const char* from, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2) && defined(_GNU_SOURCE)
    constexpr unsigned rename_noreplace = 1;
    return static_cast<int>(::syscall(SYS_renameat2, folder, from, folder, to, rename_noreplace));
#elif defined(__APPLE__) && defined(RENAME_EXCL)
    return ::renameatx_np(folder, from, folder, to, RENAME_EXCL);
#else
    (void)folder;
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

// Finds out, on a temporary of the file itself, how this file system can
// name it without replacing: a link (then removed again), else a rename
// (the file then has the other temporary name).  Gives how, or
// named_at_once when neither can be had.
publishing way_to_name(int folder, char** temporary, publishing from) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* probe = temporary_name(*temporary + 1, fresh_seed());
        if (probe == nullptr) return publishing::named_at_once;
        if (from == publishing::temporary_link) {
            if (::linkat(folder, *temporary, folder, probe, 0) == 0) {
                // Either name may go again; the one that stays is the temporary.
                if (::unlinkat(folder, probe, 0) == 0 || ::unlinkat(folder, *temporary, 0) != 0) {
                    std::free(probe);
                } else {
                    std::free(*temporary);
                    *temporary = probe;
                }
                return publishing::temporary_link;
            }
            if (errno != EEXIST) from = publishing::temporary_rename;
        }
        if (from == publishing::temporary_rename &&
            rename_without_replacing(folder, *temporary, probe) == 0) {
            std::free(*temporary);
            *temporary = probe;
            return publishing::temporary_rename;
        }
        const int error = errno;
        std::free(probe);
        if (error != EEXIST) return publishing::named_at_once;
    }
    return publishing::named_at_once;
}

// The data on the disk.
int sync_data(int fd) {
#if defined(F_FULLFSYNC)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
#if (defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0) || defined(__linux__)
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

// A name in the folder on the disk.  A folder held only for its path
// cannot be synced; its file system then keeps the name as it may.
int sync_folder(int folder) {
    if (::fsync(folder) == 0 || errno == EBADF || errno == EINVAL) return 0;
    return -1;
}

failure link_unnamed(slot_state& s) {
    char path[32];
    fd_path(s.fd, path);
    if (proc_path_is(s.fd, path) &&
        ::linkat(AT_FDCWD, path, s.folder, s.last, AT_SYMLINK_FOLLOW) == 0)
        return failure::none;
    if (errno == EEXIST) return failure::exists;
#if defined(AT_EMPTY_PATH)
    if (::linkat(s.fd, "", s.folder, s.last, AT_EMPTY_PATH) == 0) return failure::none;
    if (errno == EEXIST) return failure::exists;
#endif
    return failure::denied;
}

// Gives a file under a temporary name its own: a link, then the
// temporary removed; or a rename.  Neither replaces a name.
failure name_temporary(slot_state& s) {
    if (s.pending == provisional::to_link) {
        if (::linkat(s.folder, s.temporary, s.folder, s.last, 0) != 0)
            return errno == EEXIST ? failure::exists : failure::denied;
        s.pending = provisional::named;
        if (::unlinkat(s.folder, s.temporary, 0) == 0) s.temporary_there = false;
        return failure::none;
    }
    if (rename_without_replacing(s.folder, s.temporary, s.last) != 0)
        return errno == EEXIST ? failure::exists : failure::denied;
    s.pending = provisional::named;
    s.temporary_there = false;
    return failure::none;
}

}  // namespace

open_result create_new(int slot, const char* name, unsigned permission) {
    // A name in any form exists; a folder, or a link to one, is no file.
    struct stat st;
    if (::lstat(name, &st) == 0) {
        bool folder = S_ISDIR(st.st_mode) || (::stat(name, &st) == 0 && S_ISDIR(st.st_mode));
        return {folder ? failure::denied : failure::exists, kind::file, false};
    }
    if (errno != ENOENT) return {failure_of(errno), kind::file, false};
    const char* slash = std::strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return {failure::denied, kind::file, false};
    char* kept_name = ::strdup(name);
    if (kept_name == nullptr) return {failure::denied, kind::file, false};
    const int folder = open_folder(name, last);
    if (folder < 0) {
        std::free(kept_name);
        return {failure_of(errno), kind::file, false};
    }

    // No signal may come between making a file and knowing it.
    hold_signals(true);
    publishing way = strongest_publishing();
    provisional pending = provisional::unnamed;
    char* temporary = nullptr;
    struct stat made {};  // the file under the temporary name
    int fd = cannot;
    if (way == publishing::unnamed) {
        fd = make_unnamed(folder, permission);
        if (fd == cannot) way = publishing::temporary_link;
    }
    if (fd == cannot && way != publishing::named_at_once) {
        fd = make_temporary(folder, last, permission, &temporary);
        if (fd >= 0 && ::fstat(fd, &made) == 0) {
            way = way_to_name(folder, &temporary, way);
            pending = way == publishing::temporary_link ? provisional::to_link
                                                        : provisional::to_rename;
            if (way == publishing::named_at_once) {
                // Given up; one that will not go now goes at the end.
                if (::unlinkat(folder, temporary, 0) == 0) {
                    std::free(temporary);
                    temporary = nullptr;
                }
                ::close(fd);
                fd = cannot;
            }
        } else if (fd >= 0) {
            ::unlinkat(folder, temporary, 0);
            ::close(fd);
            fd = -1;
        }
    }
    if (fd == cannot) {
        fd = ::openat(folder, last, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                      permission);
        pending = provisional::named;
    }

    open_result r{failure_of(errno), kind::file, false};
    if (fd >= 0) r = attach(slot, fd);
    if (r.why == failure::none && ::fstat(fd, &st) == 0) {
        slot_state& s = slots[slot];
        s.pending = pending;
        s.folder = folder;
        s.name = kept_name;
        s.last = kept_name + (last - name);
        s.temporary = temporary;
        s.temporary_there = temporary != nullptr;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.temporary_device = made.st_dev;
        s.temporary_inode = made.st_ino;
    } else {
        // Just made, so ours.
        if (temporary != nullptr) ::unlinkat(folder, temporary, 0);
        if (fd >= 0 && pending == provisional::named) ::unlinkat(folder, last, 0);
        if (fd >= 0 && r.why == failure::none) {
            ::close(fd);
            slots[slot] = slot_state{};
            r.why = failure::denied;
        }
        ::close(folder);
        std::free(kept_name);
        std::free(temporary);
    }
    hold_signals(false);
    r.read_only = false;  // made writable by this run, whatever the mask takes
    return r;
}

namespace posix {

failure publish(slot_state& s) {
    if (sync_data(s.fd) != 0) return failure::lost;
    // A signal must find the name given and known, or neither.
    hold_signals(true);
    failure why = failure::none;
    if (s.pending == provisional::unnamed) {
        why = link_unnamed(s);
        if (why == failure::none) s.pending = provisional::named;
    } else if (s.pending != provisional::named) {
        why = name_temporary(s);
    }
    hold_signals(false);
    if (why != failure::none) return why;
    // The name on the disk too; without that the copy is not kept.
    if (sync_folder(s.folder) != 0) return failure::lost;
    ignore_broken_pipe();
    return failure::none;
}

bool leave_out(slot_state& s) {
    if (s.temporary_there &&
        still_ours(s.folder, s.temporary, s.temporary_device, s.temporary_inode))
        ::unlinkat(s.folder, s.temporary, 0);
    s.temporary_there = false;
    bool removed = true;
    if (s.pending == provisional::named && still_ours(s.folder, s.last, s.device, s.inode) &&
        ::unlinkat(s.folder, s.last, 0) != 0) {
        removed = false;
        std::size_t n = 0;
        for (; s.name[n] != '\0' && n + 1 < sizeof stranded; ++n) stranded[n] = s.name[n];
        stranded[n] = '\0';
        is_stranded = true;
    }
    s.pending = provisional::none;
    return removed;
}

void forget_provisional(slot_state& s) {
    if (s.folder >= 0) ::close(s.folder);
    std::free(s.name);
    std::free(s.temporary);
    s.folder = -1;
    s.name = s.temporary = nullptr;
    s.last = nullptr;
}

void say_stranded() {
    if (!is_stranded) return;
    is_stranded = false;
    constexpr char before[] = "\r\nthe incomplete copy ";
    constexpr char after[] = " could not be removed";
    (void)write_fd(1, before, sizeof before - 1);
    (void)write_fd(1, stranded, static_cast<unsigned>(std::strlen(stranded)));
    (void)write_fd(1, after, sizeof after - 1);
}

}  // namespace posix

}  // namespace dos::host
