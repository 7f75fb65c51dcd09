// Opening and closing names.
#include "common/host/posix/slot.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace dos::host {

using namespace posix;

open_result open_read(int slot, const char* name) {
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {failure_of(errno), kind::file, false};
    return attach(slot, fd);
}

bool name_taken(const char* name) {
    return name_in_use(name) == failure::exists;
}

open_result open_write(int slot, const char* name) {
    int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {failure_of(errno), kind::file, false};
    open_result r = attach(slot, fd);
    // A file without the owner's write permission is read-only, whoever runs.
    if (r.why == failure::none && r.what == kind::file && r.read_only) {
        ::close(fd);
        slots[slot] = slot_state{};
        r.why = failure::denied;
    }
    return r;
}

open_result create(int slot, const char* name, unsigned permission) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, permission);
    if (fd < 0) return {failure_of(errno), kind::file, false};
    open_result r = attach(slot, fd);
    r.read_only = false;  // made writable by this run, whatever the mask takes
    return r;
}

failure close(int slot) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return failure::denied;
    const bool made_here = s.pending;
    failure why = write_out(slot) ? failure::none : failure::lost;
    end_write_back(s);
    if (why == failure::none && made_here) why = publish(s);
    if (::close(s.fd) != 0 && errno != EINTR && why == failure::none)
        why = made_here ? failure::lost : failure::denied;
    s.fd = -1;
    if (made_here) {
        // Named: only a temporary name that did not go at once is left out.
        if (why == failure::none) s.pending = false;
        if (why != failure::none || s.file.temporary_there) discard_provisional(s);
        s.pending = false;
        forget_provisional(s);
        // Nothing named: a signal held since the naming may end the run now.
        if (why != failure::none) end_sign_off_hold();
    }
    drop_buffer(s);
    s = slot_state{};
    return why;
}

}  // namespace dos::host
