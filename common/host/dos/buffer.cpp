// The system's side of a slot's buffer (common/host/buffer.h): its memory
// from the program's free store, one read (3Fh), a write of all (40h),
// the position (42h).
#include "common/host/dos/slot.h"

#include <cstdlib>

namespace dos::host {

using namespace msdos;

namespace system {

slot_buffer* buffer_of(int slot) { return slots[slot].handle < 0 ? nullptr : &slots[slot]; }

unsigned char* take_memory(unsigned size) { return static_cast<unsigned char*>(std::malloc(size)); }

void give_memory(unsigned char* memory) { std::free(memory); }

// The console gives a typed line, its CR LF included.
long read_once(int slot, unsigned char* into, unsigned ask, unsigned) {
    registers r{};
    r.bx = static_cast<unsigned short>(slots[slot].handle);
    r.cx = static_cast<unsigned short>(ask);
    r.dx = offset_of(into);
    return call(0x3f, 0, r) ? static_cast<long>(r.ax) : -1L;
}

long write_all(int slot, const unsigned char* from, unsigned n) {
    return write_handle(slots[slot].handle, from, n);
}

// DOS positions are 32 bits wide, signed.
position move_position(int slot, position offset, whence from) {
    const slot_state& s = slots[slot];
    if (s.what != kind::file || offset < -0x80000000ll || offset > 0x7fffffffll) return -1;
    registers r{};
    r.bx = static_cast<unsigned short>(s.handle);
    const auto distance = static_cast<unsigned long>(offset);
    r.cx = static_cast<unsigned short>(distance >> 16);
    r.dx = static_cast<unsigned short>(distance);
    const unsigned char how = from == whence::set ? 0 : from == whence::current ? 1 : 2;
    if (!call(0x42, how, r)) return -1;
    return static_cast<position>(static_cast<unsigned long>(r.dx) << 16 | r.ax);
}

}  // namespace system

int truncate(int slot) {
    // A write of no bytes sets the length at the position: the start, and
    // the position then back where it was.
    const slot_state& s = slots[slot];
    registers r{};
    r.bx = static_cast<unsigned short>(s.handle);
    if (!call(0x42, 1, r)) return -1;
    const unsigned short high = r.dx, low = r.ax;
    r = registers{};
    r.bx = static_cast<unsigned short>(s.handle);
    if (!call(0x42, 0, r)) return -1;
    r = registers{};
    r.bx = static_cast<unsigned short>(s.handle);
    if (!call(0x40, 0, r)) return -1;
    r = registers{};
    r.bx = static_cast<unsigned short>(s.handle);
    r.cx = high;
    r.dx = low;
    return call(0x42, 0, r) ? 0 : -1;
}

}  // namespace dos::host
