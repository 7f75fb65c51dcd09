// The text-mode translations of whole blocks, apart from any I/O.
#pragma once

namespace dos {

// How the translations go: byte by byte; sixteen bytes at a time with
// SSE2, which every x86-64 machine has, thirty-two with AVX2, or sixty-four
// with AVX-512 (its byte expand and compress), where the machine has them;
// sixteen at a time with NEON, which every 64-bit ARM has.  Every path
// gives the same bytes; the one that is fastest on text (AVX-512, else
// AVX2, else SSE2; NEON) is chosen once at start-up, and tests choose each
// in turn.
enum class translation_path : unsigned char { portable, sse2, avx2, avx512, neon };
constexpr translation_path all_paths[] = {translation_path::portable, translation_path::sse2,
                                          translation_path::avx2, translation_path::avx512,
                                          translation_path::neon};

bool path_available(translation_path path);  // can this machine run it?
void use_path(translation_path path);        // an available path only
translation_path path_in_use();
const char* path_name(translation_path path);

// The copy loop's own change, made in the same pass as a translation:
// each byte from becomes to.  With from equal to to nothing changes.
struct replacement {
    unsigned char from, to;
};
constexpr replacement no_replacement{0, 0};

// Copies n bytes to out, each from as to, and then every 10 as 13 10;
// gives the bytes stored.  out must have room for 2 * n.
unsigned widen_replace(const unsigned char* in, unsigned n, unsigned char* out, replacement r);

// Copies [in, end) to out, dropping each 13 that a 10 follows, and stops
// at the first 26; each byte kept that is from is stored as to.  The
// bytes from end up to known (known >= end) are only looked at: they
// decide a 13 that is the last byte before end.  Without them (known ==
// end) that 13 is not copied: the next byte, not yet known, decides.
// Gives where the copy stopped (end, the 26 or that last 13) and through
// *stored the end of the bytes stored, never more than were read.  out
// may be in itself, or apart from it.
const unsigned char* narrow_replace(const unsigned char* in, const unsigned char* end,
                                    const unsigned char* known, unsigned char* out,
                                    unsigned char** stored, replacement r);

// Copies n bytes to out, which must not overlap in, each from as to.
void replace_block(const unsigned char* in, unsigned n, unsigned char* out, replacement r);

// A byte as the replacement leaves it.
constexpr unsigned char replaced(unsigned char c, replacement r) { return c == r.from ? r.to : c; }

}  // namespace dos
