// The end of the process.
#include "common/host/posix/slot.h"

#include <unistd.h>

namespace dos::host {

using namespace posix;

void exit(int status) {
    for (slot_state& s : slots)
        if (s.fd >= 0 && !s.pending) write_out(s);
    way_out();
    ::_exit(status & 0xff);
}

}  // namespace dos::host
