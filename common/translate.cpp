// Block translations.  The portable path goes byte by byte.  The vector
// paths take sixteen bytes at a time and move a block without the byte
// sought whole; SSE2 then takes the bytes sought one by one, NEON moves a
// block with one whole too and puts each half of a denser block in place
// with one byte shuffle from a table.  AVX2 takes thirty-two bytes at a
// time, mostly without a branch.  Narrowing with SSE2 and AVX2 first looks
// at four blocks at once and moves them whole when they hold no 13.
#include "common/translate.h"

#include "common/limits.h"

#if !defined(EOL_NO_VECTOR) && defined(__SSE2__)
#define EOL_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif !defined(EOL_NO_VECTOR) && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The masks below are read from the vector registers as little-endian
// integers, so a big-endian ARM takes the portable path.
#define EOL_NEON 1
#include <arm_neon.h>
#endif

namespace dos {

namespace {

// Stores c, first a 13 when c is 10; the 13 is stored either way and kept
// only then, which saves a branch.
inline unsigned char* widen_byte(unsigned char c, unsigned char* out) {
    *out = cr;
    out += c == lf;
    *out++ = c;
    return out;
}

unsigned char* widen_portable(const unsigned char* in, const unsigned char* end,
                              unsigned char* out) {
    for (; in < end; ++in) out = widen_byte(*in, out);
    return out;
}

const unsigned char* narrow_portable(const unsigned char* p, const unsigned char* end,
                                     const unsigned char* known, unsigned char* out,
                                     unsigned char** stored) {
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (c == ctrl_z) break;
        if (c == cr) {
            if (p + 1 == known) break;
            if (p[1] == lf) continue;
        }
        *out++ = c;
    }
    *stored = out;
    return p;
}

void replace_portable(const unsigned char* in, unsigned n, unsigned char* out,
                      unsigned char from, unsigned char to) {
    for (unsigned i = 0; i < n; ++i) out[i] = in[i] == from ? to : in[i];
}

#if EOL_X86 || EOL_NEON
// Thirty-two 0 then thirty-two 255: thirty-two bytes read from
// ramp32 + 32 - k are 255 from k on, and from ramp32 itself all 0; the
// sixteen-byte masks are its middle, ramp16.
alignas(32) constexpr unsigned char ramp32[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
constexpr const unsigned char* ramp16 = ramp32 + 16;

// The byte shuffles for half a block, by the mask of its bytes sought: to
// widen, where each byte goes with a 13 (taken from byte 8 of the source)
// before each 10; to narrow, the bytes kept moved together.  With each,
// the number of bytes it gives.
struct shuffle_tables {
    alignas(16) unsigned char widen[256][16];
    alignas(16) unsigned char narrow[256][16];
    unsigned char widened[256];
    unsigned char narrowed[256];
};

constexpr unsigned char zero_byte = 0x80;  // a shuffle index that gives 0
constexpr unsigned char cr_byte = 8;

constexpr shuffle_tables make_shuffle_tables() {
    shuffle_tables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned w = 0;
        unsigned k = 0;
        for (unsigned char i = 0; i < 8; ++i) {
            if (m >> i & 1) {
                t.widen[m][w++] = cr_byte;
            } else {
                t.narrow[m][k++] = i;
            }
            t.widen[m][w++] = i;
        }
        t.widened[m] = static_cast<unsigned char>(w);
        t.narrowed[m] = static_cast<unsigned char>(k);
        for (; w < 16; ++w) t.widen[m][w] = zero_byte;
        for (; k < 16; ++k) t.narrow[m][k] = zero_byte;
    }
    return t;
}

constexpr shuffle_tables shuffles = make_shuffle_tables();

// A block may be decided while a byte that is known follows it.  Each
// store stays within the block just loaded, as out <= p: the bytes not
// yet read are never overwritten.  A block with a 26 is left to the byte
// loop, which stops there.
inline bool next_block(const unsigned char* p, const unsigned char* end,
                       const unsigned char* known) {
    return end - p >= 16 && known - p > 16;
}

#endif

#if EOL_X86
inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline unsigned mask_of(__m128i v, __m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bytes)));
}

// v with the byte at k dropped and the rest moved down one place, given
// shift = 16 - k; v as it is for shift 0.  The last byte is left over.
inline __m128i drop_byte(__m128i v, unsigned shift) {
    __m128i upper = load(ramp16 + shift);
    return _mm_or_si128(_mm_andnot_si128(upper, v), _mm_and_si128(upper, _mm_srli_si128(v, 1)));
}

unsigned char* widen_sse2(const unsigned char* in, const unsigned char* end, unsigned char* out) {
    // Sixteen bytes are moved at a time, even past a 10, and the excess is
    // overwritten next; so a block is looked at only while a whole second
    // one follows it, and out needs no more room than 2 * n.
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    const __m128i crlfs = _mm_set1_epi16(static_cast<short>(lf << 8 | cr));
    for (; end - in >= 32; in += 16) {
        __m128i v = load(in);
        unsigned lines = mask_of(v, lfs);
        if ((lines & (lines - 1)) == 0) {
            // No 10, or one at k: the block, then a 13 at k and the block
            // again from k one place on.  Without a 10, k is 16 and both
            // extra stores land where the next block goes.
            auto k = static_cast<unsigned>(__builtin_ctz(lines | 0x10000));
            store(out, v);
            out[k] = cr;
            store(out + k + 1, load(in + k));
            out += 16 + (lines != 0);
            continue;
        }
        if (lines == 0xFFFF) {  // nothing but line ends
            store(out, crlfs);
            store(out + 16, crlfs);
            out += 32;
            continue;
        }
        if (__builtin_popcount(lines) > 3) {  // dense: byte by byte is cheaper
            for (int i = 0; i < 16; ++i) out = widen_byte(in[i], out);
            continue;
        }
        unsigned from = 0;
        for (; lines != 0; lines &= lines - 1) {
            auto at = static_cast<unsigned>(__builtin_ctz(lines));
            store(out, load(in + from));
            out += at - from;
            *out++ = cr;
            *out++ = lf;
            from = at + 1;
        }
        store(out, load(in + from));
        out += 16 - from;
    }
    return widen_portable(in, end, out);
}

// One block of sixteen at p, v as read from it, without a 26; reads the
// byte after it, which must be known.
inline unsigned char* narrow16(const unsigned char* p, __m128i v, unsigned char* out) {
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    const __m128i crlfs = _mm_set1_epi16(static_cast<short>(lf << 8 | cr));
    unsigned crs_at = mask_of(v, crs);
    if ((crs_at & (crs_at - 1)) == 0) {
        // No 13, or one at k: when a 10 follows it, the bytes from k
        // on move down one place over it; without, nothing moves.
        auto k = static_cast<unsigned>(__builtin_ctz(crs_at | 0x10000));
        unsigned drop = (crs_at != 0) & (p[(k & 15) + 1] == lf);
        store(out, drop_byte(v, (16 - k) & (0u - drop)));
        return out + 16 - drop;
    }
    // Several 13s: those that a 10 follows, the last looking past the block.
    unsigned drops = crs_at & (mask_of(v, lfs) >> 1 | static_cast<unsigned>(p[16] == lf) << 15);
    if ((drops & (drops - 1)) == 0) {
        auto k = static_cast<unsigned>(__builtin_ctz(drops | 0x10000));
        store(out, drop_byte(v, (16 - k) & (0u - (drops != 0))));
        return out + 16 - (drops != 0);
    }
    if (mask_of(v, crlfs) == 0xFFFF) {  // nothing but line ends
        store(out, lfs);
        return out + 8;
    }
    for (int i = 0; i < 16; ++i) {
        unsigned char c = p[i];
        *out = c;
        out += !(c == cr && p[i + 1] == lf);
    }
    return out;
}

const unsigned char* narrow_sse2(const unsigned char* p, const unsigned char* end,
                                 const unsigned char* known, unsigned char* out,
                                 unsigned char** stored) {
    // As narrow_avx2: four blocks without a 13 are moved whole.
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i zs = _mm_set1_epi8(static_cast<char>(ctrl_z));
    for (; end - p >= 64 && known - p > 64; p += 64) {
        __m128i v[4];
        __m128i lines = _mm_setzero_si128();
        __m128i ends = _mm_setzero_si128();
        for (int i = 0; i < 4; ++i) {
            v[i] = load(p + 16 * i);
            lines = _mm_or_si128(lines, _mm_cmpeq_epi8(v[i], crs));
            ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v[i], zs));
        }
        if (_mm_movemask_epi8(ends) != 0) break;
        if (_mm_movemask_epi8(lines) == 0) {
            for (int i = 0; i < 4; ++i) store(out + 16 * i, v[i]);
            out += 64;
            continue;
        }
        for (int i = 0; i < 4; ++i) out = narrow16(p + 16 * i, v[i], out);
    }
    for (; next_block(p, end, known); p += 16) {
        const __m128i v = load(p);
        if (mask_of(v, zs) != 0) break;
        out = narrow16(p, v, out);
    }
    return narrow_portable(p, end, known, out, stored);
}

void replace_sse2(const unsigned char* in, unsigned n, unsigned char* out, unsigned char from,
                  unsigned char to) {
    if (n < 16) {
        replace_portable(in, n, out, from, to);
        return;
    }
    // Each from becomes to by an exclusive or; a last part block is done
    // again from sixteen before the end, which in and out apart allow.
    const __m128i froms = _mm_set1_epi8(static_cast<char>(from));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(from ^ to));
    auto one = [&](unsigned at) {
        __m128i v = load(in + at);
        store(out + at, _mm_xor_si128(v, _mm_and_si128(_mm_cmpeq_epi8(v, froms), flip)));
    };
    unsigned at = 0;
    for (; at + 16 <= n; at += 16) one(at);
    if (at != n) one(n - 16);
}

__attribute__((target("ssse3"))) inline __m128i shuffle(__m128i v, const unsigned char* pattern) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(pattern)));
}

// One block of sixteen, each half put in place by a shuffle; lines is
// the mask of its 10s.  Stores sixteen bytes twice, the excess to be
// overwritten next.
__attribute__((target("ssse3"))) inline unsigned char* widen_by_table(__m128i v, unsigned lines,
                                                                     unsigned char* out) {
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const unsigned low = lines & 0xFF;
    const unsigned high = lines >> 8;
    store(out, shuffle(_mm_unpacklo_epi64(v, crs), shuffles.widen[low]));
    out += shuffles.widened[low];
    store(out, shuffle(_mm_unpackhi_epi64(v, crs), shuffles.widen[high]));
    return out + shuffles.widened[high];
}

// One block of sixteen, the 13s in drops left out.  Each half is stored
// as eight bytes, so no store passes the block.
__attribute__((target("ssse3"))) inline unsigned char* narrow_by_table(__m128i v, unsigned drops,
                                                                      unsigned char* out) {
    const unsigned low = drops & 0xFF;
    const unsigned high = drops >> 8;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), shuffle(v, shuffles.narrow[low]));
    out += shuffles.narrowed[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     shuffle(_mm_srli_si128(v, 8), shuffles.narrow[high]));
    return out + shuffles.narrowed[high];
}

// Thirty-two bytes a step.  On text about one block in two holds a line
// end, so a branch on "none" would be a coin toss: the common blocks go
// one way without a branch, and only the rare denser ones branch off.
#define EOL_AVX2 __attribute__((target("avx2")))

EOL_AVX2 inline __m256i load32(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
EOL_AVX2 inline void store32(unsigned char* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
EOL_AVX2 inline unsigned mask32(__m256i v, __m256i bytes) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, bytes)));
}
// Where a mask's lowest set bit is, or none (a 32-bit mask that is 0).
inline unsigned lowest(unsigned mask, unsigned none) {
    return static_cast<unsigned>(__builtin_ctzll(mask | 1ull << none));
}


// One block of thirty-two, lines the mask of its 10s.  Every block goes
// through the tables, without a branch on how many 10s it holds: cheaper
// on text than that branch, or than moving the block whole with the 13s
// put in by single stores.
EOL_AVX2 inline unsigned char* widen32(__m256i v, unsigned lines, unsigned char* out) {
    if (lines == 0xFFFFFFFF) {  // nothing but line ends
        const __m256i crlfs = _mm256_set1_epi16(static_cast<short>(lf << 8 | cr));
        store32(out, crlfs);
        store32(out + 32, crlfs);
        return out + 64;
    }
    out = widen_by_table(_mm256_castsi256_si128(v), lines & 0xFFFF, out);
    return widen_by_table(_mm256_extracti128_si256(v, 1), lines >> 16, out);
}

EOL_AVX2 unsigned char* widen_avx2(const unsigned char* in, const unsigned char* end,
                                   unsigned char* out) {
    // Four blocks without a 10 are moved whole.  Text rarely has a line
    // that long and a file without line ends has nothing else, so the
    // branch is seldom wrong either way.
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    for (; end - in >= 128; in += 128) {
        __m256i v[4];
        unsigned lines[4];
        for (int i = 0; i < 4; ++i) {
            v[i] = load32(in + 32 * i);
            lines[i] = mask32(v[i], lfs);
        }
        if ((lines[0] | lines[1] | lines[2] | lines[3]) == 0) {
            for (int i = 0; i < 4; ++i) store32(out + 32 * i, v[i]);
            out += 128;
            continue;
        }
        for (int i = 0; i < 4; ++i) out = widen32(v[i], lines[i], out);
    }
    for (; end - in >= 32; in += 32) {
        __m256i v = load32(in);
        out = widen32(v, mask32(v, lfs), out);
    }
    if (end - in >= 16) {
        __m128i v = load(in);
        out = widen_by_table(v, mask_of(v, _mm256_castsi256_si128(lfs)), out);
        in += 16;
    }
    return widen_portable(in, end, out);
}

// One block of thirty-two at p, v as read from it.  Bytes are dropped in
// the register, by blending in the block as read one and two places on,
// so the one store stays within the block.  That reads two bytes past
// it, which must be known.
EOL_AVX2 inline unsigned char* narrow32(const unsigned char* p, __m256i v, unsigned char* out) {
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    const __m256i crlfs = _mm256_set1_epi16(static_cast<short>(lf << 8 | cr));
    const __m256i next = load32(p + 1);
    const auto drops = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(v, crs), _mm256_cmpeq_epi8(next, lfs))));
    const unsigned later = drops & (drops - 1);
    if ((later & (later - 1)) == 0) {
        // 13s to drop at j and k, or fewer (then 32 and 33): bytes
        // before j as they are, to k one place on, from k two on.
        const unsigned j = lowest(drops, 32);
        const unsigned k = lowest(later, 33) - 1;
        v = _mm256_blendv_epi8(v, next, load32(ramp32 + 32 - j));
        v = _mm256_blendv_epi8(v, load32(p + 2), load32(ramp32 + 32 - k));
        store32(out, v);
        return out + 32 - (drops != 0) - (later != 0);
    }
    if (mask32(v, crlfs) == 0xFFFFFFFF) {  // nothing but line ends
        store(out, _mm256_castsi256_si128(lfs));
        return out + 16;
    }
    out = narrow_by_table(_mm256_castsi256_si128(v), drops & 0xFFFF, out);
    return narrow_by_table(_mm256_extracti128_si256(v, 1), drops >> 16, out);
}

EOL_AVX2 const unsigned char* narrow_avx2(const unsigned char* p, const unsigned char* end,
                                          const unsigned char* known, unsigned char* out,
                                          unsigned char** stored) {
    // Four blocks at a time, moved whole when they hold no 13 (a line
    // that long, or a file without line ends), else block by block; four
    // with a 26 are left to the loop after, which stops before its block.
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i zs = _mm256_set1_epi8(static_cast<char>(ctrl_z));
    for (; end - p >= 128 && known - p > 129; p += 128) {
        __m256i v[4];
        __m256i lines = _mm256_setzero_si256();
        __m256i ends = _mm256_setzero_si256();
        for (int i = 0; i < 4; ++i) {
            v[i] = load32(p + 32 * i);
            lines = _mm256_or_si256(lines, _mm256_cmpeq_epi8(v[i], crs));
            ends = _mm256_or_si256(ends, _mm256_cmpeq_epi8(v[i], zs));
        }
        if (!_mm256_testz_si256(ends, ends)) break;
        if (_mm256_testz_si256(lines, lines)) {
            for (int i = 0; i < 4; ++i) store32(out + 32 * i, v[i]);
            out += 128;
            continue;
        }
        for (int i = 0; i < 4; ++i) out = narrow32(p + 32 * i, v[i], out);
    }
    for (; end - p >= 32 && known - p > 33; p += 32) {
        const __m256i v = load32(p);
        if (mask32(v, zs) != 0) break;
        out = narrow32(p, v, out);
    }
    // The compiler leaves the upper halves dirty before a tail call, and
    // the SSE2 code after it then runs several times slower.
    _mm256_zeroupper();
    return narrow_sse2(p, end, known, out, stored);
}

// As replace_sse2, thirty-two bytes at a time.
EOL_AVX2 inline void replace32(const unsigned char* in, unsigned char* out, __m256i froms,
                               __m256i flip) {
    const __m256i v = load32(in);
    store32(out, _mm256_xor_si256(v, _mm256_and_si256(_mm256_cmpeq_epi8(v, froms), flip)));
}

EOL_AVX2 void replace_avx2(const unsigned char* in, unsigned n, unsigned char* out,
                           unsigned char from, unsigned char to) {
    if (n < 32) {
        replace_sse2(in, n, out, from, to);
        return;
    }
    const __m256i froms = _mm256_set1_epi8(static_cast<char>(from));
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(from ^ to));
    unsigned at = 0;
    for (; at + 32 <= n; at += 32) replace32(in + at, out + at, froms, flip);
    if (at != n) replace32(in + n - 32, out + n - 32, froms, flip);
    _mm256_zeroupper();
}

// AVX2 where the processor has it and the system saves its registers:
// cpuid leaf 1 says AVX and that XGETBV may be asked (OSXSAVE), XCR0 that
// the system keeps the SSE and AVX state (bits 1 and 2), leaf 7 says AVX2.
// Asked of the processor itself, as __builtin_cpu_supports needs the
// compiler's run-time, which the macOS linker does not have.
bool has_avx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;
    if ((xcr0_low & sse_and_avx_state) != sse_and_avx_state) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

// Not the widest the machine has but the fastest on text: SSSE3 tables
// for sixteen bytes lose to SSE2 where a line end is in one block of four.
translation_path best_path() {
    return has_avx2() ? translation_path::avx2 : translation_path::sse2;
}
#elif EOL_NEON
// NEON has no byte mask in a general register.  A compare narrowed to
// four bits a byte (shrn) gives one 64-bit word in one step, enough to
// test for none, one or more; the eight-bit table indices of a half block
// cost a masked add across it, taken only where a block holds several.
inline uint8x16_t load(const unsigned char* p) { return vld1q_u8(p); }
inline void store(unsigned char* p, uint8x16_t v) { vst1q_u8(p, v); }

// Four bits for each byte of a compare's result: 1111 where it held.
inline uint64_t nibbles(uint8x16_t eq) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(eq), 4)), 0);
}
inline bool just_one(uint64_t nibble_mask) {
    return nibble_mask >> __builtin_ctzll(nibble_mask) == 0xF;
}
inline unsigned place(uint64_t nibble_mask) {
    return static_cast<unsigned>(__builtin_ctzll(nibble_mask)) / 4;
}

// The table index of each half of a block: bit i set where byte i held.
struct half_masks {
    unsigned low, high;
};
inline half_masks halves(uint8x16_t eq) {
    constexpr unsigned char bit[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vandq_u8(eq, vld1q_u8(bit));
    return {vaddv_u8(vget_low_u8(bits)), vaddv_u8(vget_high_u8(bits))};
}

// One block of sixteen, each half with a 13 (byte 8 of the table) before
// each 10.  Stores sixteen bytes twice, the excess to be overwritten next.
inline unsigned char* widen_by_table(uint8x16_t v, uint8x16_t line_bytes, unsigned char* out) {
    const half_masks lines = halves(line_bytes);
    const uint8x8_t crs = vdup_n_u8(cr);
    store(out, vqtbl1q_u8(vcombine_u8(vget_low_u8(v), crs), load(shuffles.widen[lines.low])));
    out += shuffles.widened[lines.low];
    store(out, vqtbl1q_u8(vcombine_u8(vget_high_u8(v), crs), load(shuffles.widen[lines.high])));
    return out + shuffles.widened[lines.high];
}

// One block of sixteen, the 13s in drops left out; eight bytes a half,
// so no store passes the block.  Out of line: inlined, GCC moves its mask
// and table work above the branch on "no 13 to drop", and every block
// pays for it.
__attribute__((noinline)) unsigned char* narrow_by_table(uint8x16_t v, uint8x16_t drop_bytes,
                                                         unsigned char* out) {
    const half_masks drops = halves(drop_bytes);
    vst1_u8(out, vqtbl1_u8(v, vld1_u8(shuffles.narrow[drops.low])));
    out += shuffles.narrowed[drops.low];
    vst1_u8(out, vqtbl1_u8(vextq_u8(v, v, 8), vld1_u8(shuffles.narrow[drops.high])));
    return out + shuffles.narrowed[drops.high];
}

unsigned char* widen_neon(const unsigned char* in, const unsigned char* end, unsigned char* out) {
    // As with SSE2, a block with one 10 is stored twice around its 13,
    // the second time read from k on; that reads up to a block past it.
    const uint8x16_t lfs = vdupq_n_u8(lf);
    for (; end - in >= 32; in += 16) {
        const uint8x16_t v = load(in);
        const uint8x16_t eq = vceqq_u8(v, lfs);
        const uint64_t lines = nibbles(eq);
        if (lines == 0) {
            store(out, v);
            out += 16;
        } else if (just_one(lines)) {
            const unsigned k = place(lines);
            store(out, v);
            out[k] = cr;
            store(out + k + 1, load(in + k));
            out += 17;
        } else {
            out = widen_by_table(v, eq, out);
        }
    }
    if (end - in >= 16) {
        const uint8x16_t v = load(in);
        out = widen_by_table(v, vceqq_u8(v, lfs), out);
        in += 16;
    }
    return widen_portable(in, end, out);
}

const unsigned char* narrow_neon(const unsigned char* p, const unsigned char* end,
                                 const unsigned char* known, unsigned char* out,
                                 unsigned char** stored) {
    // The block read one place on drops a byte by a select from k on, and
    // gives the 10 after each byte for the drop mask in the same load.
    const uint8x16_t crs = vdupq_n_u8(cr);
    const uint8x16_t lfs = vdupq_n_u8(lf);
    const uint8x16_t zs = vdupq_n_u8(ctrl_z);
    for (; next_block(p, end, known); p += 16) {
        const uint8x16_t v = load(p);
        const uint8x16_t next = load(p + 1);
        const uint8x16_t ends = vceqq_u8(v, zs);
        const uint8x16_t drops = vandq_u8(vceqq_u8(v, crs), vceqq_u8(next, lfs));
        const uint64_t any = nibbles(vorrq_u8(ends, drops));
        if (any == 0) {
            store(out, v);
            out += 16;
            continue;
        }
        if (nibbles(ends) != 0) break;
        if (just_one(any)) {
            store(out, vbslq_u8(load(ramp16 + 16 - place(any)), next, v));
            out += 15;
            continue;
        }
        out = narrow_by_table(v, drops, out);
    }
    return narrow_portable(p, end, known, out, stored);
}

void replace_neon(const unsigned char* in, unsigned n, unsigned char* out, unsigned char from,
                  unsigned char to) {
    if (n < 16) {
        replace_portable(in, n, out, from, to);
        return;
    }
    // A last part block is done again from sixteen before the end, which
    // in and out apart allow.
    const uint8x16_t froms = vdupq_n_u8(from);
    const uint8x16_t tos = vdupq_n_u8(to);
    auto one = [&](unsigned at) {
        const uint8x16_t v = load(in + at);
        store(out + at, vbslq_u8(vceqq_u8(v, froms), tos, v));
    };
    unsigned at = 0;
    for (; at + 16 <= n; at += 16) one(at);
    if (at != n) one(n - 16);
}

// Every AArch64 machine has NEON.
translation_path best_path() { return translation_path::neon; }
#else
translation_path best_path() { return translation_path::portable; }
#endif

translation_path active = best_path();

}  // namespace

bool path_available(translation_path path) {
    switch (path) {
    case translation_path::portable: return true;
#if EOL_X86
    case translation_path::sse2: return true;
    case translation_path::avx2: return has_avx2();
#elif EOL_NEON
    case translation_path::neon: return true;
#endif
    default: return false;
    }
}

void use_path(translation_path path) {
    if (path_available(path)) active = path;
}

translation_path path_in_use() { return active; }

const char* path_name(translation_path path) {
    switch (path) {
    case translation_path::sse2: return "sse2";
    case translation_path::avx2: return "avx2";
    case translation_path::neon: return "neon";
    default: return "portable";
    }
}

unsigned widen_block(const unsigned char* in, unsigned n, unsigned char* out) {
    unsigned char* end;
    switch (active) {
#if EOL_X86
    case translation_path::avx2: end = widen_avx2(in, in + n, out); break;
    case translation_path::sse2: end = widen_sse2(in, in + n, out); break;
#elif EOL_NEON
    case translation_path::neon: end = widen_neon(in, in + n, out); break;
#endif
    default: end = widen_portable(in, in + n, out); break;
    }
    return static_cast<unsigned>(end - out);
}

const unsigned char* narrow_block(const unsigned char* in, const unsigned char* end,
                                  const unsigned char* known, unsigned char* out,
                                  unsigned char** stored) {
    switch (active) {
#if EOL_X86
    case translation_path::avx2: return narrow_avx2(in, end, known, out, stored);
    case translation_path::sse2: return narrow_sse2(in, end, known, out, stored);
#elif EOL_NEON
    case translation_path::neon: return narrow_neon(in, end, known, out, stored);
#endif
    default: return narrow_portable(in, end, known, out, stored);
    }
}

void replace_block(const unsigned char* in, unsigned n, unsigned char* out, unsigned char from,
                   unsigned char to) {
#if EOL_X86
    if (active == translation_path::avx2) {
        replace_avx2(in, n, out, from, to);
        return;
    }
    if (active != translation_path::portable) {
        replace_sse2(in, n, out, from, to);
        return;
    }
#elif EOL_NEON
    if (active != translation_path::portable) {
        replace_neon(in, n, out, from, to);
        return;
    }
#endif
    replace_portable(in, n, out, from, to);
}

}  // namespace dos
