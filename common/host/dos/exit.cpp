// The end of the process.
#include "common/host/dos/slot.h"

namespace dos::host {

using namespace msdos;

namespace msdos {

void terminate(int status) {
    discard_provisional();
    say_unremoved();
    registers r{};
    call(0x4c, static_cast<unsigned char>(status & 0xff), r);
    for (;;) {
    }
}

}  // namespace msdos

void exit(int status) {
    for (int slot = 0; slot < _nfile; ++slot)
        if (!slots[slot].pending) write_out(slot);
    terminate(status);
}

}  // namespace dos::host
