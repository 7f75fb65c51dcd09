// The text-mode translations of whole blocks, apart from any I/O.
#pragma once

namespace dos {

// Copies n bytes to out, every 10 as 13 10; gives the bytes stored.  out
// must have room for 2 * n.
unsigned widen_block(const unsigned char* in, unsigned n, unsigned char* out);

// Moves the bytes of [from, end) down to out (out <= from), dropping each
// 13 that a 10 follows.  Stops at a 13 that is the last byte before end,
// whose fate the next byte decides: gives where that 13 is (or end), and
// through *stored the new end of the kept bytes.
const unsigned char* narrow_block(unsigned char* out, const unsigned char* from,
                                  const unsigned char* end, unsigned char** stored);

}  // namespace dos
