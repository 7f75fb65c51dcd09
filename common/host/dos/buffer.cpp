// The one buffer of a slot, over the bookkeeping every host shares: reads
// and writes of DOS handles (3Fh, 40h), the position moved with 42h.
#include "common/host/dos/slot.h"

#include "common/host/gather.h"

#include <cstdlib>

namespace dos::host {

using namespace msdos;

namespace {

bool has_buffer(slot_state& s) {
    if (s.buffer == nullptr)
        s.buffer = static_cast<unsigned char*>(std::malloc(gather::buffer_size));
    return s.buffer != nullptr;
}

auto writer(slot_state& s) {
    return [&s](const unsigned char* from, unsigned n) { return write_handle(s.handle, from, n); };
}

// One read: the count, 0 at the end, -1 on failure.  The console gives a
// typed line, its CR LF included.
long read_once(const slot_state& s, unsigned char* into, unsigned ask) {
    registers r{};
    r.bx = static_cast<unsigned short>(s.handle);
    r.cx = static_cast<unsigned short>(ask);
    r.dx = static_cast<unsigned short>(reinterpret_cast<unsigned long>(into));
    return call(0x3f, 0, r) ? static_cast<long>(r.ax) : -1L;
}

}  // namespace

namespace msdos {

bool write_out(slot_state& s) { return gather::write_out(s, writer(s)); }

void drop_buffer(slot_state& s) { gather::drop_buffer(s); }

}  // namespace msdos

long window(int slot, unsigned need, unsigned want, const unsigned char** at) {
    slot_state& s = slots[slot];
    if (s.handle < 0 || s.writing || !has_buffer(s)) return -1;
    return gather::window(s, need, want, at, [&s](unsigned char* into, unsigned ask) {
        return read_once(s, into, ask);
    });
}

void take(int slot, unsigned n) { gather::take(slots[slot], n); }

unsigned char* room(int slot, unsigned n) {
    slot_state& s = slots[slot];
    if (s.handle < 0) return nullptr;
    if (!has_buffer(s)) {
        s.lost = true;  // what the caller hands over has nowhere to go
        return nullptr;
    }
    return gather::room(s, n, writer(s));
}

long commit(int slot, unsigned n) { return gather::commit(slots[slot], n, writer(slots[slot])); }

position seek(int slot, position offset, whence from) {
    slot_state& s = slots[slot];
    if (s.handle < 0 || !write_out(s)) return -1;
    offset = gather::seek_offset(s, offset, from);
    // DOS positions are 32 bits wide, signed.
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
