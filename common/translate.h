// The text-mode translations of whole blocks, apart from any I/O.
#pragma once

namespace dos {

// Copies n bytes to out, every 10 as 13 10; gives the bytes stored.  out
// must have room for 2 * n.
unsigned widen_block(const unsigned char* in, unsigned n, unsigned char* out);

// Drops, in place, each 13 of [begin, end) that a 10 follows.  Stops at a
// 13 that is the last byte before end, whose fate the next byte decides:
// gives where that 13 is (or end), and through *stored the new end of the
// kept bytes.
const unsigned char* narrow_block(unsigned char* begin, const unsigned char* end,
                                  unsigned char** stored);

}  // namespace dos
