// The one buffer of a slot, kept the same way on every host: the bytes
// read and not yet taken, or handed over and not yet written out.
// common/host/buffer.cpp keeps it and gives host::window, take, room,
// commit and seek; each host gives only its system's side (system::
// below), and keeps the record in its own slot record.
#pragma once

#include "common/host/host.h"

namespace dos::host {

// The buffer of a file slot: a gather, and one page past it that holds
// output handed over beyond the gather until it goes, so that output goes
// out a whole gather at a time, at the gather's own offsets in the file.
// The standard handles have a page each in the program's own data
// (window_most).
constexpr unsigned buffer_size = gather_size + page_size;

struct slot_buffer {
    kind what = kind::file;
    bool writing = false;  // the buffer holds output
    bool lost = false;     // output handed over did not all reach the file
    unsigned char* buffer = nullptr;  // taken at its first use
    unsigned length = 0;   // bytes in the buffer
    unsigned next = 0;     // reading: the first byte not yet taken
};

// Writes out all that the slot has gathered: false when any output handed
// to it was ever lost.
bool write_out(int slot);
// Gives the buffer back and empties the record of its data.
void drop_buffer(slot_buffer& s);

// The system's side, which each host gives.
namespace system {

// The record of an open slot; nullptr when the slot is not open.
slot_buffer* buffer_of(int slot);
// Memory for a file slot's buffer (buffer_size bytes), and its return;
// nullptr when none can be had.
unsigned char* take_memory(unsigned size);
void give_memory(unsigned char* memory);
// Reads once into the slot's buffer at into, which has room for room
// bytes: the count, 0 at the end, -1 on failure.  At most ask bytes (ask
// is at most room), though a console that turns characters into several
// bytes may give a few more, never past room.
long read_once(int slot, unsigned char* into, unsigned ask, unsigned room);
// Writes all n bytes: the count written, fewer when the system took only
// part, -1 when it took none.
long write_all(int slot, const unsigned char* from, unsigned n);
// Moves the slot's position, its buffer empty: the new position, or -1.
position move_position(int slot, position offset, whence from);

}  // namespace system

}  // namespace dos::host
