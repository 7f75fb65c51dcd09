// The destination's folder, held open from the making of a new file to its
// naming: opened, synced, and asked what a name in it holds.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::host::posix {

namespace {

// macOS 13 opens a folder for its search alone (O_EXEC, and O_SEARCH as
// O_EXEC with O_DIRECTORY), but the headers of macOS 11, which the
// programs are built against, name neither.  An older system that does not
// take the flag refuses the open, or opens for reading, which the folder
// refuses again: the run fails as it would without.
#if defined(__APPLE__) && !defined(O_EXEC)
constexpr int search_only = 0x40000000;
#elif defined(O_SEARCH)
constexpr int search_only = O_SEARCH;
#elif defined(O_EXEC)
constexpr int search_only = O_EXEC;
#elif defined(O_PATH)
constexpr int search_only = O_PATH;
#else
constexpr int search_only = -1;
#endif

int open_for_search(const char* folder) {
    if (search_only == -1) return -1;
#if defined(O_DIRECTORY)
    return ::open(folder, search_only | O_DIRECTORY | O_CLOEXEC);
#else
    return ::open(folder, search_only | O_CLOEXEC);
#endif
}

// Errors of a file system that takes no sync of the kind asked (VirtualBox
// shares and FUSE refuse a folder's fsync, some NAS mounts F_FULLFSYNC),
// as against one that failed to write.
bool not_taken(int error) {
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The whole file system that fd is on, to the disk, where the system has a
// call for it: 0, or -1 with errno.
int sync_volume(int fd) {
#if defined(__linux__) && defined(_GNU_SOURCE)
    return ::syncfs(fd);
#elif defined(SYNC_VOLUME_FULLSYNC) && defined(SYNC_VOLUME_WAIT)
    return ::fsync_volume_np(fd, SYNC_VOLUME_FULLSYNC | SYNC_VOLUME_WAIT);
#else
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

failure name_in_use(const char* name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return errno == ENOENT ? failure::none : failure_of(errno);
    // Anything under the name; a folder, or a link to one, is no file.
    const bool folder = S_ISDIR(st.st_mode) ||
                        (S_ISLNK(st.st_mode) && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode));
    return folder ? failure::denied : failure::exists;
}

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
    // A folder that may be written and searched but not listed (a drop
    // box): held for its search alone, where the system can.  Where it
    // cannot, no file is made in it: the run fails at once.
    if (fd < 0 && errno == EACCES) fd = open_for_search(folder);
    int error = errno;
    std::free(folder);
    errno = error;
    return fd;
}

int sync_folder(int folder, int fd) {
#if defined(F_FULLFSYNC)
    // On macOS plain fsync leaves the names in the drive's cache; a file
    // system that refuses the full sync gets the plain one.
    if (::fcntl(folder, F_FULLFSYNC) == 0) return 0;
#endif
    if (::fsync(folder) == 0) return 0;
    const int refused = errno;
    // A failed write of the folder fails the copy.
    if (refused != EBADF && !not_taken(refused)) return -1;
    // A folder held only for its search, or one that takes no sync of its
    // own: its whole file system then, through the file made in it.
    if (sync_volume(fd) == 0) return 0;
    // A file system that takes no sync of a folder nor of itself keeps the
    // name as it keeps it: the copy stands, as SQLite's and borg's do.  A
    // folder held so that it could not be asked (EBADF) says nothing of
    // that: there no sync is had, and the copy fails.
    return refused != EBADF && not_taken(errno) ? 0 : -1;
}

holding name_holds(int folder, const char* name, dev_t device, ino_t inode) {
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? holding::nothing : holding::unknown;
    return st.st_dev == device && st.st_ino == inode ? holding::ours : holding::another;
}

failure copy_under_name(const provisional& p) {
    switch (name_holds(p.folder, p.last, p.device, p.inode)) {
    case holding::ours: return failure::none;
    case holding::another: return failure::exists;
    default: return failure::lost;  // removed, or no way to know
    }
}

bool remove_if_ours(int folder, const char* name, dev_t device, ino_t inode) {
    switch (name_holds(folder, name, device, inode)) {
    case holding::ours: return ::unlinkat(folder, name, 0) == 0;
    case holding::unknown: return false;
    default: return true;
    }
}

failure naming_failure(int error) {
    switch (error) {
    case EEXIST: return failure::exists;
    // The data are complete, yet the name finds no room: as a write would.
    case ENOSPC: case EDQUOT: case EIO: return failure::lost;
    default: return failure::denied;
    }
}

}  // namespace dos::host::posix
