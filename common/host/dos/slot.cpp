// Slots over DOS handles: what a handle is, closing it, and writes that
// go on until the disk takes no more.
#include "common/host/dos/slot.h"

namespace dos::host::msdos {

slot_state slots[_nfile];

open_result attach(int slot, int handle) {
    registers r{};
    r.bx = static_cast<unsigned short>(handle);
    const bool known = call(0x44, 0x00, r);  // the device information
    slot_state& s = slots[slot];
    s = slot_state{};
    s.handle = handle;
    s.info = known ? r.dx : 0;
    s.what = (s.info & info_device) ? kind::device : kind::file;
    return {failure::none, s.what, false};
}

bool close_handle(int handle) {
    registers r{};
    r.bx = static_cast<unsigned short>(handle);
    return call(0x3e, 0, r);
}

long write_handle(int handle, const void* buffer, unsigned n) {
    const char* p = static_cast<const char*>(buffer);
    unsigned done = 0;
    // A count of 0 would set the file's length here: never asked.
    while (done < n) {
        registers r{};
        r.bx = static_cast<unsigned short>(handle);
        r.cx = static_cast<unsigned short>(n - done);
        r.dx = offset_of(p + done);
        // A full disk takes fewer bytes than asked, then none.
        if (!call(0x40, 0, r) || r.ax == 0) break;
        done += r.ax;
    }
    return done == 0 && n != 0 ? -1L : static_cast<long>(done);
}

}  // namespace dos::host::msdos
