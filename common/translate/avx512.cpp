// The AVX-512 kernels (VBMI2), sixty-four bytes a step, without shuffle
// tables or byte loops: widening spreads each half block over a whole
// register with vpexpandb, a 13 filled in before each 10; narrowing packs
// the bytes kept together with vpcompressb.  The last part block is read
// and stored under a mask, so no call ends in a narrower kernel.  Compiled
// for AVX-512 function by function, as avx2.cpp is for AVX2; dispatch.cpp
// runs them only where the processor has them and the system saves the
// opmask and the 512-bit registers.
#include "common/translate/kernels.h"

#if EOL_X86
#include <immintrin.h>

#include "common/limits.h"

#define EOL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")))

namespace dos::kernel {

namespace {

using mask64 = unsigned long long;

EOL_AVX512 inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }
EOL_AVX512 inline void store(unsigned char* p, __m512i v) { _mm512_storeu_si512(p, v); }
// The first n bytes (n at most 64): the others are neither read nor written.
EOL_AVX512 inline mask64 first(unsigned n) { return _bzhi_u64(~0ull, n); }
EOL_AVX512 inline __m512i load_first(const unsigned char* p, unsigned n) {
    return _mm512_maskz_loadu_epi8(first(n), p);
}
EOL_AVX512 inline mask64 where(__m512i v, __m512i bytes) { return _mm512_cmpeq_epi8_mask(v, bytes); }
EOL_AVX512 inline unsigned count(mask64 m) { return static_cast<unsigned>(_mm_popcnt_u64(m)); }

// The replacement in registers: each from stored as to, which is nothing
// where from is to.
struct swap64 {
    __m512i froms, tos;
};
EOL_AVX512 inline swap64 swap_of(replacement r) {
    return {_mm512_set1_epi8(static_cast<char>(r.from)), _mm512_set1_epi8(static_cast<char>(r.to))};
}
EOL_AVX512 inline __m512i apply(__m512i v, swap64 s) {
    return _mm512_mask_mov_epi8(v, where(v, s.froms), s.tos);
}

// Where the bytes of a half block go among sixty-four, when those in lines
// (its 10s) each get a 13 before them: byte i takes two places, 2i + 1 and,
// for a 10, 2i before it; gathering a 1 for each byte's place and a 0 for
// each 13's, in order, gives the mask vpexpandb fills from the bytes.
EOL_AVX512 inline mask64 places(unsigned lines) {
    constexpr mask64 bytes = 0xAAAAAAAAAAAAAAAAull;
    constexpr mask64 crs = 0x5555555555555555ull;
    return _pext_u64(bytes, bytes | _pdep_u64(lines, crs));
}

// The upper half of v as the lower.
EOL_AVX512 inline __m512i upper(__m512i v) {
    return _mm512_maskz_shuffle_i64x2(0xFF, v, v, 0xEE);
}

// The low thirty-two bytes of v, already replaced, widened into out:
// gives how many bytes that made, 32 and one for each 10.  Stores
// sixty-four, the excess to be overwritten next.
EOL_AVX512 inline unsigned widen32(__m512i v, unsigned lines, unsigned char* out) {
    const __m512i crs = _mm512_set1_epi8(static_cast<char>(cr));
    store(out, _mm512_mask_expand_epi8(crs, places(lines), v));
    return 32 + count(lines);
}

// One step of narrowing: the n bytes at p (1 to 64), with those after
// them up to known only looked at.  Stops at a 26, or before a 13 that
// ends what is known; gives the bytes taken, and moves out past those
// stored.  The store stays within the bytes taken, as out <= p: bytes not
// yet read are never overwritten.
EOL_AVX512 inline unsigned narrow_step(const unsigned char* p, unsigned n,
                                       const unsigned char* known, unsigned char*& out,
                                       swap64 s) {
    const __m512i v = load_first(p, n);
    const auto ahead = static_cast<unsigned>(known - p - 1 < 64 ? known - p - 1 : 64);
    const __m512i next = load_first(p + 1, ahead);
    const mask64 ends = where(v, _mm512_set1_epi8(static_cast<char>(ctrl_z))) & first(n);
    unsigned take = ends != 0 ? static_cast<unsigned>(__builtin_ctzll(ends)) : n;
    mask64 crs = where(v, _mm512_set1_epi8(static_cast<char>(cr))) & first(take);
    // A 13 with nothing known after it is decided by the next call.
    if (p + take == known && take != 0 && (crs >> (take - 1) & 1) != 0) {
        --take;
        crs &= first(take);
    }
    const mask64 keep = first(take) & ~(crs & where(next, _mm512_set1_epi8(static_cast<char>(lf))));
    const __m512i kept = _mm512_maskz_compress_epi8(keep, apply(v, s));
    const unsigned stored = count(keep);
    // A whole block taken: the bytes past those kept land on bytes
    // already read, or on room that was the block's.
    if (take == 64) {
        store(out, kept);
    } else {
        _mm512_mask_storeu_epi8(out, first(stored), kept);
    }
    out += stored;
    return take;
}

}  // namespace

EOL_AVX512 unsigned char* widen_replace_avx512(const unsigned char* in, const unsigned char* end,
                                               unsigned char* out, replacement r) {
    // Two registers without a 10 are moved whole: text rarely has a line
    // that long and a file without line ends has nothing else, so the
    // branch is seldom wrong either way.  Each half block widens into
    // sixty-four bytes of room, which 2 * n leaves while a half block is
    // still to come.
    const swap64 s = swap_of(r);
    const __m512i lfs = _mm512_set1_epi8(static_cast<char>(lf));
    for (; end - in >= 128; in += 128) {
        const __m512i a = apply(load(in), s);
        const __m512i b = apply(load(in + 64), s);
        const mask64 lines_a = where(a, lfs);
        const mask64 lines_b = where(b, lfs);
        if ((lines_a | lines_b) == 0) {
            store(out, a);
            store(out + 64, b);
            out += 128;
            continue;
        }
        out += widen32(a, static_cast<unsigned>(lines_a), out);
        out += widen32(upper(a), static_cast<unsigned>(lines_a >> 32), out);
        out += widen32(b, static_cast<unsigned>(lines_b), out);
        out += widen32(upper(b), static_cast<unsigned>(lines_b >> 32), out);
    }
    for (; end - in >= 32; in += 32) {
        const __m512i v = apply(load_first(in, 32), s);
        out += widen32(v, static_cast<unsigned>(where(v, lfs)), out);
    }
    if (end != in) {
        // The last part of a half block, read and stored exactly.
        const auto n = static_cast<unsigned>(end - in);
        const __m512i v = apply(load_first(in, n), s);
        const auto lines = static_cast<unsigned>(where(v, lfs) & first(n));
        const __m512i crs = _mm512_set1_epi8(static_cast<char>(cr));
        const unsigned wide = n + count(lines);
        _mm512_mask_storeu_epi8(out, first(wide), _mm512_mask_expand_epi8(crs, places(lines), v));
        out += wide;
    }
    _mm256_zeroupper();
    return out;
}

EOL_AVX512 const unsigned char* narrow_replace_avx512(const unsigned char* p,
                                                      const unsigned char* end,
                                                      const unsigned char* known,
                                                      unsigned char* out, unsigned char** stored,
                                                      replacement r) {
    const swap64 s = swap_of(r);
    const __m512i crs = _mm512_set1_epi8(static_cast<char>(cr));
    const __m512i lfs = _mm512_set1_epi8(static_cast<char>(lf));
    const __m512i zs = _mm512_set1_epi8(static_cast<char>(ctrl_z));
    // Two blocks without a 13 are moved whole, as in widening; else each
    // block is packed, branch-free however many 13s it holds.  Each block
    // looks at the byte after it, which must be known.
    for (; end - p >= 128 && known - p > 128; p += 128) {
        const __m512i a = load(p);
        const __m512i b = load(p + 64);
        if ((where(a, zs) | where(b, zs)) != 0) break;
        const mask64 crs_a = where(a, crs);
        const mask64 crs_b = where(b, crs);
        if ((crs_a | crs_b) == 0) {
            store(out, apply(a, s));
            store(out + 64, apply(b, s));
            out += 128;
            continue;
        }
        const mask64 keep_a = ~(crs_a & where(load(p + 1), lfs));
        store(out, _mm512_maskz_compress_epi8(keep_a, apply(a, s)));
        out += count(keep_a);
        const mask64 keep_b = ~(crs_b & where(load(p + 65), lfs));
        store(out, _mm512_maskz_compress_epi8(keep_b, apply(b, s)));
        out += count(keep_b);
    }
    for (; end - p >= 64 && known - p > 64; p += 64) {
        const __m512i v = load(p);
        if (where(v, zs) != 0) break;
        const mask64 keep = ~(where(v, crs) & where(load(p + 1), lfs));
        store(out, _mm512_maskz_compress_epi8(keep, apply(v, s)));
        out += count(keep);
    }
    while (p != end) {
        const auto n = static_cast<unsigned>(end - p < 64 ? end - p : 64);
        const unsigned took = narrow_step(p, n, known, out, s);
        p += took;
        if (took != n) break;  // a 26, or a 13 not yet decided
    }
    _mm256_zeroupper();
    *stored = out;
    return p;
}

EOL_AVX512 void replace_avx512(const unsigned char* in, unsigned n, unsigned char* out,
                               replacement r) {
    const swap64 s = swap_of(r);
    unsigned at = 0;
    for (; n - at >= 64; at += 64) store(out + at, apply(load(in + at), s));
    if (at != n) _mm512_mask_storeu_epi8(out + at, first(n - at), apply(load_first(in + at, n - at), s));
    _mm256_zeroupper();
}

}  // namespace dos::kernel
#endif
