// The strongest way of publishing: a file made without a name, and linked
// to its name through its descriptor once complete, so that no name ever
// refers to a partial copy.  Where the system can link a descriptor, the
// temporary ways link the file itself in the same way.
#include "common/host/posix/slot.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/statfs.h>
#endif
#include <unistd.h>

namespace dos::host::posix {

namespace {

#if defined(__linux__) && defined(_GNU_SOURCE) && defined(AT_SYMLINK_FOLLOW)
// The f_type statfs gives for procfs (statfs(2)'s PROC_SUPER_MAGIC): the
// kernel's headers, which name it, are not in every C library's reach.
constexpr unsigned long procfs_type = 0x9fa0;

// The system's /proc/self/fd, held from before the copy: a /proc mounted
// over it later cannot turn a link through it to another file.  -1 when
// it cannot be had or is no procfs.
int open_fds() {
    static int fds = -2;
    if (fds != -2) return fds;
    fds = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statfs fs;
    if (fds >= 0 &&
        (::fstatfs(fds, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != procfs_type)) {
        ::close(fds);
        fds = -1;
    }
    return fds;
}

// "N", the name of an open file in /proc/self/fd.
void fd_name(int fd, char (&name)[12]) {
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + fd % 10); while ((fd /= 10) != 0);
    char* p = name;
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
}
#define EOL_LINKS_DESCRIPTORS 1
#endif

}  // namespace

int link_descriptor(int fd, int folder, const char* name) {
#if defined(EOL_LINKS_DESCRIPTORS)
    char entry[12];
    fd_name(fd, entry);
    const int fds = open_fds();
    if (fds >= 0 && ::linkat(fds, entry, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (fds >= 0 && errno == EEXIST) return -1;
#if defined(AT_EMPTY_PATH)
    const int refused = errno;
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;  // with the privilege it needs
    // Without that privilege (ENOENT), the reason is the first link's: a
    // full disk says so.
    if (fds >= 0 && errno == ENOENT) errno = refused;
    return -1;
#else
    errno = ENOSYS;
    return -1;
#endif
#else
    (void)fd;
    (void)folder;
    (void)name;
    errno = ENOSYS;
    return -1;
#endif
}

making make_unnamed(provisional& p, unsigned permission) {
#if defined(EOL_LINKS_DESCRIPTORS) && defined(O_TMPFILE)
    const int fd = ::openat(p.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permission);
    if (fd < 0) {
        // No unnamed files on this file system.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return {outcome::unsupported, -1, errno};
        return {outcome::failed, -1, errno};
    }
    // No way to name it later, where /proc is not the system's.
    struct stat st;
    if (open_fds() < 0 || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return {outcome::unsupported, -1, 0};
    }
    p.device = st.st_dev;
    p.inode = st.st_ino;
    return {outcome::made, fd, 0};
#else
    (void)p;
    (void)permission;
    return {outcome::unsupported, -1, 0};
#endif
}

failure link_unnamed(slot_state& s) {
    if (link_descriptor(s.fd, s.file.folder, s.file.last) != 0) return naming_failure(errno);
    s.file.named = true;
    return failure::none;
}

}  // namespace dos::host::posix
