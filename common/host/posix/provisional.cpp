// The life of a provisional file: made in the destination's folder by the
// strongest way of publishing that works there, named only when complete
// and on the disk, and left out on every other way.
#include "common/host/posix/slot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

[[gnu::weak]] publishing strongest_publishing() { return publishing::unnamed; }

namespace {

// Each way of publishing: how the file is made, and how it is named once
// its data are on the disk.  In the order of publishing, strongest first.
struct way {
    making (*make)(provisional& p, unsigned permission);
    failure (*name)(slot_state& s);
};
constexpr way ways[] = {
    {make_unnamed, link_unnamed},
    {make_temporary, link_temporary},
    {make_temporary, rename_temporary},
    {make_named, check_named},
};

const way& way_of(publishing how) { return ways[static_cast<int>(how)]; }

// Down the ways from the strongest, to the first that can be had here.
making make_file(provisional& p, unsigned permission) {
    p.way = strongest_publishing();
    making m = way_of(p.way).make(p, permission);
    while (m.how == outcome::unsupported) {
        p.way = static_cast<publishing>(static_cast<int>(p.way) + 1);
        m = way_of(p.way).make(p, permission);
    }
    return m;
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

// The file's own record on the disk too: its mode.
int sync_file(int fd) {
#if defined(F_FULLFSYNC)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd);
}

}  // namespace

open_result create_new(int slot, const char* name, unsigned permission) {
    if (const failure taken = name_in_use(name); taken != failure::none)
        return {taken, kind::file, false};
    const char* slash = std::strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return {failure::denied, kind::file, false};
    provisional p;
    p.name = ::strdup(name);
    if (p.name == nullptr) return {failure::denied, kind::file, false};
    p.last = p.name + (last - name);
    p.folder = open_folder(name, last);
    if (p.folder < 0) {
        const int error = errno;
        std::free(p.name);
        return {failure_of(error), kind::file, false};
    }

    // No signal may come between making a file and knowing it.
    const sigset_t before = block_watched_signals();
    const making m = make_file(p, permission);
    open_result r{failure_of(m.error), kind::file, false};
    if (m.how == outcome::made) r = attach(slot, m.fd);
    if (r.why == failure::none) {
        slots[slot].pending = true;
        slots[slot].file = p;
    } else {
        // Whatever was made goes again; attach has closed the descriptor.
        slot_state gone;
        gone.pending = true;
        gone.file = p;
        discard_provisional(gone);
        forget_provisional(gone);
    }
    restore_signal_mask(before);
    r.read_only = false;  // made writable by this run, whatever the mask takes
    return r;
}

namespace posix {

failure publish(slot_state& s) {
    if (sync_data(s.fd) != 0) return failure::lost;
    // Named at once, the file gets its mode only once its data are on the
    // disk, and the mode goes there after them: whatever is cut short
    // leaves a partial file that no one may read.
    if (s.file.way == publishing::named_at_once && (!give_mode(s) || sync_file(s.fd) != 0))
        return failure::lost;
    // A signal from here on waits for the sign-off: it finds the name given,
    // on the disk and checked, or not given at all.
    hold_to_sign_off();
    failure why = way_of(s.file.way).name(s);
    // The name on the disk too; without that the copy is not kept.
    if (why == failure::none && sync_folder(s.file.folder, s.fd) != 0) why = failure::lost;
    // The last look before the sign-off: the name holds the file this run
    // holds.  Another's file there (moved in over the copy, or swapped onto
    // its temporary as it was named) is left as it is.
    if (why == failure::none) why = copy_under_name(s.file);
    if (why == failure::none) ignore_broken_pipe();
    return why;
}

bool discard_provisional(slot_state& s) {
    provisional& p = s.file;
    // Each name goes while it refers to this run's file; one that will not
    // go, or cannot be looked up, is said at the way out.
    if (p.temporary_there &&
        !remove_if_ours(p.folder, p.temporary, p.temporary_device, p.temporary_inode))
        record_unremoved("the temporary file ", p, p.temporary);
    p.temporary_there = false;
    bool removed = true;
    if (s.pending && p.named && !remove_if_ours(p.folder, p.last, p.device, p.inode)) {
        removed = false;
        record_unremoved("the incomplete copy ", p, p.last);
    }
    s.pending = false;
    return removed;
}

void forget_provisional(slot_state& s) {
    provisional& p = s.file;
    if (p.folder >= 0) ::close(p.folder);
    std::free(p.name);
    std::free(p.temporary);
    p = provisional{};
}

}  // namespace posix

}  // namespace dos::host
