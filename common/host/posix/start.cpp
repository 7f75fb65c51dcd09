// Start-up: the standard slots and the signals.
#include "common/host/posix/slot.h"

#include <csignal>

#include <sys/stat.h>

namespace dos::host {

using namespace posix;

void start(int*, char***, kind kinds[3], bool attached[3]) {
    // Over the file-size limit a write fails with EFBIG, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        attached[fd] = ::fstat(fd, &st) == 0;
        kinds[fd] = attached[fd] ? kind_of(st.st_mode) : kind::device;
        slots[fd] = slot_state{};
        // Shared with whoever started the program: used as they are, and
        // read or written as asked, never gathered.
        if (attached[fd]) {
            slots[fd].fd = fd;
            slots[fd].what = kinds[fd];
        }
    }
    watch_signals();
}

}  // namespace dos::host
