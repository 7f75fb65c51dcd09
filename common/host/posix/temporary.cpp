// The temporary ways of publishing: the file made under a fresh temporary
// name in its folder, and given its own by a link (the temporary then
// removed) or by a rename, neither of which replaces a name.  Where a
// descriptor cannot be linked, the temporary is checked to be this run's
// file just before the naming; what the name holds is checked before the
// sign-off, and another's file under it is left there.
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

[[gnu::weak]] unsigned long long next_temporary_seed() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto moment = static_cast<unsigned long long>(now.tv_nsec) ^
                        static_cast<unsigned long long>(now.tv_sec) << 30;
    return temporary_seed(moment, static_cast<unsigned long long>(::getpid()));
}

}  // namespace dos::host

namespace dos::host::posix {

namespace {

// Tries to_name on fresh temporaries of last, a name in the folder.
template <class Operation>
char* fresh_name(const char* last, Operation to_name, failure* why) {
    return fresh_temporary(last, 0, last, next_temporary_seed, to_name, why);
}

// Is the temporary still this run's file, just before it is named?  Gone
// is a folder that refuses the naming; another file there means the copy
// is lost, and that file never gets the name.
failure temporary_is_ours(const provisional& p) {
    switch (name_holds(p.folder, p.temporary, p.device, p.inode)) {
    case holding::ours: return failure::none;
    case holding::another: return failure::lost;
    default: return failure::denied;
    }
}

// Links the file to a name in its folder: through its descriptor where the
// system can, else through the temporary name, checked just before.  What
// the name holds after is the last check's to find: nothing under it is
// ever removed here, since a file put there after the link cannot be told
// from one swapped onto the temporary before it.
failure link_file(const provisional& p, int fd, const char* to) {
    if (link_descriptor(fd, p.folder, to) == 0) return failure::none;
    if (errno == EEXIST) return failure::exists;
    if (const failure why = temporary_is_ours(p); why != failure::none) return why;
    return ::linkat(p.folder, p.temporary, p.folder, to, 0) == 0 ? failure::none
                                                                : naming_failure(errno);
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

// Renames the temporary to another name in its folder, checked just
// before.  As with a link, what is under the name after is never moved
// again.
failure rename_file(provisional& p, const char* to) {
    if (const failure why = temporary_is_ours(p); why != failure::none) return why;
    return rename_without_replacing(p.folder, p.temporary, to) == 0 ? failure::none
                                                                    : naming_failure(errno);
}

// Renames the new, empty file to a fresh temporary, by the way from or the
// next: a link and the old name removed, or a rename.  So the way that
// will name the file is known before its data are written.  Gives that
// way, or named_at_once when neither works here.
publishing rename_to_fresh_temporary(provisional& p, int fd, publishing from) {
    failure why;
    if (from == publishing::temporary_link) {
        char* fresh = fresh_name(p.last, [&](const char* n) { return link_file(p, fd, n); }, &why);
        if (fresh != nullptr) {
            // Either name may go again; the one that stays is the temporary.
            if (remove_if_ours(p.folder, fresh, p.device, p.inode)) {
                std::free(fresh);
            } else if (remove_if_ours(p.folder, p.temporary, p.device, p.inode)) {
                std::free(p.temporary);
                p.temporary = fresh;
            } else {
                record_unremoved("the temporary file ", p, fresh);
                std::free(fresh);
            }
            return publishing::temporary_link;
        }
    }
    char* fresh = fresh_name(p.last, [&](const char* n) { return rename_file(p, n); }, &why);
    if (fresh == nullptr) return publishing::named_at_once;
    std::free(p.temporary);
    p.temporary = fresh;
    return publishing::temporary_rename;
}

}  // namespace

making make_temporary(provisional& p, unsigned permission) {
    int fd = -1;
    failure why;
    char* name = fresh_name(p.last, [&](const char* n) {
        fd = ::openat(p.folder, n, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, permission);
        return fd >= 0 ? failure::none : failure_of(errno);
    }, &why);
    // A name this file system refuses (8.3 names only, dot files vetoed):
    // the file may still be made under its own.
    if (name == nullptr) {
        p.way = publishing::temporary_rename;
        return {outcome::unsupported, -1, 0};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::unlinkat(p.folder, name, 0);  // just made, so ours
        ::close(fd);
        std::free(name);
        return {outcome::failed, -1, error};
    }
    p.temporary = name;
    p.temporary_there = true;
    p.device = p.temporary_device = st.st_dev;
    p.inode = p.temporary_inode = st.st_ino;
    p.way = rename_to_fresh_temporary(p, fd, p.way);
    if (p.way != publishing::named_at_once) return {outcome::made, fd, 0};
    // Given up; one that will not go now goes at the way out.
    if (p.temporary_there && remove_if_ours(p.folder, p.temporary, p.device, p.inode)) {
        std::free(p.temporary);
        p.temporary = nullptr;
        p.temporary_there = false;
    }
    ::close(fd);
    p.way = publishing::temporary_rename;
    return {outcome::unsupported, -1, 0};
}

failure link_temporary(slot_state& s) {
    provisional& p = s.file;
    const failure why = link_file(p, s.fd, p.last);
    if (why != failure::none) return why;
    p.named = true;
    // A temporary that will not go now is tried again, and said, at the end.
    if (remove_if_ours(p.folder, p.temporary, p.device, p.inode)) p.temporary_there = false;
    return failure::none;
}

failure rename_temporary(slot_state& s) {
    provisional& p = s.file;
    const failure why = rename_file(p, p.last);
    if (why != failure::none) return why;
    p.named = true;
    p.temporary_there = false;
    return failure::none;
}

}  // namespace dos::host::posix
