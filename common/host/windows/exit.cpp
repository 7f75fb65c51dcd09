// The end of the process.
#include "common/host/windows/slot.h"

namespace dos::host {

using namespace windows;

void exit(int status) {
    for (slot_state& s : slots)
        if (s.handle != INVALID_HANDLE_VALUE && !s.pending) write_out(s);
    way_out();
    ::ExitProcess(static_cast<UINT>(status & 0xff));
}

}  // namespace dos::host
