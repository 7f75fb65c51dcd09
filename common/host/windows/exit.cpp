// The end of the process.
#include "common/host/windows/slot.h"

namespace dos::host {

using namespace windows;

void exit(int status) {
    for (int slot = 0; slot < _nfile; ++slot)
        if (!slots[slot].pending) write_out(slot);
    way_out();
    ::ExitProcess(static_cast<UINT>(status & 0xff));
}

}  // namespace dos::host
