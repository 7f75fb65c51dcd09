// Opening and closing names, in DOS's compatibility sharing mode.
#include "common/host/dos/slot.h"

namespace dos::host {

using namespace msdos;

namespace {

constexpr unsigned char for_reading = 0, for_writing = 1;
constexpr unsigned short read_only_attribute = 0x01;

open_result open_name(int slot, const char* name, unsigned char access) {
    if (has_wildcard(name)) return {failure::not_found, kind::file, false};
    registers r{};
    r.dx = offset_of(name);
    // A folder does not open: access denied.
    if (!call(0x3d, access, r)) return {failure_of(r.ax), kind::file, false};
    return attach(slot, r.ax);
}

}  // namespace

open_result open_read(int slot, const char* name) {
    open_result o = open_name(slot, name, for_reading);
    if (o.why == failure::none && o.what == kind::file) {
        registers r{};
        r.dx = offset_of(name);
        o.read_only = call(0x43, 0, r) && (r.cx & read_only_attribute) != 0;
    }
    return o;
}

// A read-only file does not open for writing.
open_result open_write(int slot, const char* name) { return open_name(slot, name, for_writing); }

open_result create(int slot, const char* name, unsigned) {
    if (has_wildcard(name)) return {failure::denied, kind::file, false};
    registers r{};
    r.dx = offset_of(name);
    if (!call(0x3c, 0, r)) return {failure_of(r.ax), kind::file, false};
    return attach(slot, r.ax);
}

failure close(int slot) {
    slot_state& s = slots[slot];
    if (s.handle < 0) return failure::denied;
    failure why;
    if (s.pending) {
        why = publish(slot);
    } else {
        why = write_out(slot) ? failure::none : failure::lost;
        if (!close_handle(s.handle) && why == failure::none) why = failure::denied;
    }
    drop_buffer(s);
    s = slot_state{};
    return why;
}

}  // namespace dos::host
