// The weakest way of publishing, where a file system has no unnamed files,
// links or renames: the file under its own name from the start, with no
// permissions until its data are complete, so that no other writer (but
// the superuser) may open it meanwhile, and none on the disk until its data
// are there; removed on every way out but a good close, as long as the
// name refers to it.
#include "common/host/posix/slot.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::host::posix {

making make_named(provisional& p, unsigned permission) {
    const int fd =
        ::openat(p.folder, p.last, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return {outcome::failed, -1, errno};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::unlinkat(p.folder, p.last, 0);  // just made, so ours
        ::close(fd);
        return {outcome::failed, -1, error};
    }
    p.named = true;
    p.device = st.st_dev;
    p.inode = st.st_ino;
    // The mode it would have had, made with the permission given.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    p.mode = static_cast<mode_t>(permission) & ~mask;
    return {outcome::made, fd, 0};
}

bool give_mode(const slot_state& s) {
    if (::fchmod(s.fd, s.file.mode) == 0) return true;
    // A file system that shows a mode of its own (FAT) may refuse another.
    struct stat st;
    return ::fstat(s.fd, &st) == 0 && (st.st_mode & 07777) != 0;
}

failure check_named(slot_state& s) {
    // Another's file under the name first: the copy moved away and the
    // name taken says so, whatever the moved copy's size and links show.
    if (const failure why = copy_under_name(s.file); why != failure::none) return why;
    // Another writer's bytes, or another name for the file, and the copy is
    // not this run's alone.
    struct stat st;
    if (::fstat(s.fd, &st) != 0 || st.st_size != s.written || st.st_nlink != 1)
        return failure::lost;
    return failure::none;
}

}  // namespace dos::host::posix
