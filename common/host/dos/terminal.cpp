// The console: its line-editing mode and the key test.
#include "common/host/dos/slot.h"

namespace dos::host {

using namespace msdos;

namespace {

// The device information word as it is now: the mode may change.
unsigned short info_now(const slot_state& s) {
    registers r{};
    r.bx = static_cast<unsigned short>(s.handle);
    return call(0x44, 0x00, r) ? r.dx : s.info;
}

}  // namespace

// The console's input, not in raw mode: a read gives a typed line, edited
// until Enter.
bool line_editing(int slot) {
    const slot_state& s = slots[slot];
    if (s.handle < 0 || s.what != kind::device) return false;
    const unsigned short info = info_now(s);
    return (info & info_console_in) != 0 && (info & info_raw) == 0;
}

// Standard input status (0Bh) for the console: a key waiting stays in the
// keyboard's buffer for whatever reads the console next.  A file, the
// null device or any other device never makes a wait last: it has a byte
// or its end.
bool input_ready(int slot) {
    const slot_state& s = slots[slot];
    if (s.handle < 0 || (!s.writing && s.next < s.length)) return true;
    if (slot != 0 || s.what != kind::device || (s.info & info_console_in) == 0) return true;
    registers r{};
    call(0x0b, 0, r);
    return (r.ax & 0xff) != 0;
}

}  // namespace dos::host
