// Block translations, sixteen bytes at a time where the machine allows:
// a block without the byte sought moves whole, one with it byte by byte
// without branches.
#include "common/translate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dos {

namespace {

constexpr unsigned char cr = 13;
constexpr unsigned char lf = 10;

// Stores c, first a 13 when c is 10; the 13 is stored either way and kept
// only then, which saves a branch.
inline unsigned char* widen_byte(unsigned char c, unsigned char* out) {
    *out = cr;
    out += c == lf;
    *out++ = c;
    return out;
}

#if defined(__SSE2__)
// Sixteen 0 then sixteen 255: sixteen bytes read from ramp + 16 - k are
// 255 from k on, and from ramp itself all 0.
alignas(16) constexpr unsigned char ramp[32] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// v with the byte at k dropped and the rest moved down one place, given
// shift = 16 - k; v as it is for shift 0.  The last byte is left over.
inline __m128i drop_byte(__m128i v, unsigned shift) {
    __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp + shift));
    return _mm_or_si128(_mm_andnot_si128(upper, v), _mm_and_si128(upper, _mm_srli_si128(v, 1)));
}
#endif

}  // namespace

unsigned widen_block(const unsigned char* in, unsigned n, unsigned char* out) {
    unsigned char* const start = out;
    const unsigned char* const end = in + n;
#if defined(__SSE2__)
    // Sixteen bytes are moved at a time, even past a 10, and the excess is
    // overwritten next; so a block is looked at only while a whole second
    // one follows it, and out needs no more room than 2 * n.
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    const __m128i crlfs = _mm_set1_epi16(static_cast<short>(lf << 8 | cr));
    for (; end - in >= 32; in += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        auto lines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)));
        if ((lines & (lines - 1)) == 0) {
            // No 10, or one at k: the block, then a 13 at k and the block
            // again from k one place on.  Without a 10, k is 16 and both
            // extra stores land where the next block goes.
            auto k = static_cast<unsigned>(__builtin_ctz(lines | 0x10000));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out[k] = cr;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 1),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
            out += 16 + (lines != 0);
            continue;
        }
        if (lines == 0xFFFF) {  // nothing but line ends
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), crlfs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), crlfs);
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
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
            out += at - from;
            *out++ = cr;
            *out++ = lf;
            from = at + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
        out += 16 - from;
    }
#endif
    for (; in < end; ++in) out = widen_byte(*in, out);
    return static_cast<unsigned>(out - start);
}

const unsigned char* narrow_block(unsigned char* begin, const unsigned char* end,
                                  unsigned char** stored) {
    unsigned char* out = begin;
    const unsigned char* p = begin;
#if defined(__SSE2__)
    // While a byte follows the block, every 13 in it can be decided here.
    // Each store stays within the block just loaded, as out <= p: the
    // bytes not yet read are never overwritten.
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    const __m128i crlfs = _mm_set1_epi16(static_cast<short>(lf << 8 | cr));
    for (; end - p > 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto crs_at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs)));
        if ((crs_at & (crs_at - 1)) == 0) {
            // No 13, or one at k: when a 10 follows it, the bytes from k
            // on move down one place over it; without, nothing moves.
            auto k = static_cast<unsigned>(__builtin_ctz(crs_at | 0x10000));
            unsigned drop = (crs_at != 0) & (p[(k & 15) + 1] == lf);
            v = drop_byte(v, (16 - k) & (0u - drop));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16 - drop;
            continue;
        }
        // Several 13s: those that a 10 follows, the last looking past the block.
        auto lfs_at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)));
        unsigned drops = crs_at & (lfs_at >> 1 | static_cast<unsigned>(p[16] == lf) << 15);
        if ((drops & (drops - 1)) == 0) {
            auto k = static_cast<unsigned>(__builtin_ctz(drops | 0x10000));
            v = drop_byte(v, (16 - k) & (0u - (drops != 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16 - (drops != 0);
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, crlfs)) == 0xFFFF) {  // nothing but line ends
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lfs);
            out += 8;
            continue;
        }
        for (int i = 0; i < 16; ++i) {
            unsigned char c = p[i];
            *out = c;
            out += !(c == cr && p[i + 1] == lf);
        }
    }
#endif
    for (; p < end; ++p) {
        unsigned char c = *p;
        if (c == cr) {
            if (p + 1 == end) break;
            if (p[1] == lf) continue;
        }
        *out++ = c;
    }
    *stored = out;
    return p;
}

}  // namespace dos
