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
#if defined(O_SEARCH)
    if (fd < 0 && errno == EACCES) fd = ::open(folder, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_EXEC)
    if (fd < 0 && errno == EACCES) fd = ::open(folder, O_EXEC | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_PATH)
    if (fd < 0 && errno == EACCES) fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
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
    if (errno != EBADF && errno != EINVAL) return -1;
    // A folder held only for its path (or one that takes no sync of its
    // own): its whole file system then, through the file made in it.
#if defined(__linux__) && defined(_GNU_SOURCE)
    return ::syncfs(fd) == 0 ? 0 : -1;
#else
    (void)fd;
    return -1;
#endif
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
