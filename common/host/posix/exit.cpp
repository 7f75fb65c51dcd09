// The end of the process.
#include "common/host/posix/slot.h"

#include <unistd.h>

namespace dos::host {

using namespace posix;

void exit(int status) {
    for (int slot = 0; slot < _nfile; ++slot)
        if (!slots[slot].pending) write_out(slot);
    way_out();
    // A signal held since the naming ends the program now, all done.
    end_sign_off_hold();
    ::_exit(status & 0xff);
}

}  // namespace dos::host
