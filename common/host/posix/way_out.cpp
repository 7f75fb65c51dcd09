// What every way out of the program does, a good exit or a signal: no
// provisional file stays, and the terminal is as it was found.
#include "common/host/posix/slot.h"

namespace dos::host::posix {

void way_out() {
    for (slot_state& s : slots)
        if (s.pending || s.file.temporary_there) leave_out(s);
    restore_terminal();
    say_stranded();
}

}  // namespace dos::host::posix
