// The block translations on every path this machine can run, against a
// byte-by-byte model, each without a replacement and with the one its copy
// loop makes: long runs of nothing but line ends at every offset (the
// vector paths take them sixteen bytes at a time), and random blocks thick
// with 13, 10 and 26.  Every buffer is exactly as large as the contract
// allows, so a store or a look past it shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/translate.h"
#include "common/translate/kernels.h"
#include "tests/unit/support.h"

namespace {

using unit::bytes;
using path = dos::translation_path;
using buffer = std::vector<unsigned char>;

constexpr char cr = dos::cr;
constexpr char lf = dos::lf;
constexpr char ctrl_z = dos::ctrl_z;

buffer of(const bytes& b) { return buffer(b.begin(), b.end()); }
bytes as_bytes(const unsigned char* p, std::size_t n) {
    return bytes(reinterpret_cast<const char*>(p), n);
}

// No replacement, the one a copy loop makes, and one of a byte that the
// translation neither adds nor looks at.
constexpr dos::replacement widenings[] = {dos::no_replacement, {cr, lf}, {'a', lf}};
constexpr dos::replacement narrowings[] = {dos::no_replacement, {lf, cr}, {'a', ctrl_z}};

bytes replaced(const bytes& b, dos::replacement r) { return model::replaced(b, r.from, r.to); }
std::string show(dos::replacement r) {
    return std::to_string(r.from) + " as " + std::to_string(r.to);
}

// What narrow_replace must give: the bytes kept, and how far it read.
// After the block come the bytes only looked at (ahead).
struct narrowing {
    bytes kept;
    std::size_t stop;
};

narrowing narrow_model(const bytes& block, const bytes& ahead, dos::replacement r) {
    narrowing n;
    n.kept = replaced(model::narrowed_block(block + ahead, block.size(), &n.stop), r);
    return n;
}

class block_translation : public ::testing::TestWithParam<path> {
protected:
    void SetUp() override {
        if (!choice_.choose(GetParam()))
            GTEST_SKIP() << dos::path_name(GetParam()) << " is not available on this machine";
    }

private:
    unit::path_choice choice_;
};

::testing::AssertionResult widens(const bytes& in) {
    for (dos::replacement r : widenings) {
        buffer source = of(in);
        buffer out(2 * in.size());
        const unsigned n =
            dos::widen_replace(source.data(), static_cast<unsigned>(in.size()), out.data(), r);
        auto same = unit::same_bytes(unit::widened(replaced(in, r)), as_bytes(out.data(), n));
        if (!same) return same << " (" << show(r) << ")";
    }
    return ::testing::AssertionSuccess();
}

// Narrows block into a buffer of its own size, and in place, with ahead
// after it in the same memory.
::testing::AssertionResult narrows(const bytes& block, const bytes& ahead = "") {
    for (dos::replacement r : narrowings) {
        const narrowing expected = narrow_model(block, ahead, r);
        for (bool in_place : {false, true}) {
            const char* where = in_place ? "in place, " : "apart, ";
            buffer source = of(block + ahead);
            buffer apart(block.size());
            unsigned char* out = in_place ? source.data() : apart.data();
            unsigned char* stored = nullptr;
            const unsigned char* stop =
                dos::narrow_replace(source.data(), source.data() + block.size(),
                                    source.data() + source.size(), out, &stored, r);
            const auto stopped = static_cast<std::size_t>(stop - source.data());
            if (stopped != expected.stop)
                return ::testing::AssertionFailure() << where << show(r) << ": stopped at "
                                                     << stopped << ", expected " << expected.stop;
            auto same = unit::same_bytes(expected.kept,
                                         as_bytes(out, static_cast<std::size_t>(stored - out)));
            if (!same) return same << " (" << where << show(r) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

bytes repeat(const bytes& unit, std::size_t length) {
    bytes out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

// Runs of line ends from 32 bytes on, after every number of other bytes
// from 0 to 15, so that each run meets every block boundary.
TEST_P(block_translation, runs_of_line_ends_at_every_offset) {
    const bytes units[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n"};
    for (const bytes& unit : units) {
        for (std::size_t length : {32u, 33u, 47u, 48u, 64u, 95u, 160u}) {
            for (std::size_t offset = 0; offset < 16; ++offset) {
                const bytes run = repeat(unit, length);
                const bytes before(offset, 'a');
                SCOPED_TRACE(unit::show(unit) + " x " + std::to_string(length) + " after " +
                             std::to_string(offset));
                for (const bytes& after : {bytes(""), bytes("z"), bytes("yz0123456789abcdefgh")}) {
                    EXPECT_TRUE(widens(before + run + after));
                    EXPECT_TRUE(narrows(before + run + after));
                    EXPECT_TRUE(narrows(before + run + after, "\n"));
                    EXPECT_TRUE(narrows(before + run + after, "x"));
                }
                EXPECT_TRUE(narrows(before + run, "\n"));
            }
        }
    }
}

// A 13 as the last byte of the block: kept or dropped by the byte ahead,
// or left undecided without one.  A 26 stops the copy wherever it is.
TEST_P(block_translation, the_last_13_and_26_at_every_place) {
    for (std::size_t length = 1; length <= 70; ++length) {
        SCOPED_TRACE(length);
        const bytes head = repeat("ab\r\ncd\n", length - 1);
        for (const bytes& ahead : {bytes(""), bytes("\n"), bytes("\r"), bytes("\x1a"), bytes("q\n")})
            EXPECT_TRUE(narrows(head + "\r", ahead)) << "ahead " << unit::show(ahead);
        for (std::size_t z = 0; z < length; ++z) {
            bytes block = repeat("\r\n", length);
            block[z] = ctrl_z;
            EXPECT_TRUE(narrows(block, "\n")) << "26 at " << z;
        }
    }
}

// A line longer than several blocks, which the vector paths move whole
// up to its end: the end, or a 26, at every place after it, and what
// follows decided by the byte ahead.
TEST_P(block_translation, long_lines_end_at_every_place) {
    for (std::size_t length = 100; length <= 300; ++length) {
        SCOPED_TRACE(length);
        const bytes line = repeat("The quick brown fox.", length);
        for (const bytes& end : {bytes("\r\n"), bytes("\r"), bytes("\n"), bytes("\x1a")}) {
            EXPECT_TRUE(widens(line + end + "next")) << unit::show(end);
            EXPECT_TRUE(narrows(line + end + "next")) << unit::show(end);
            EXPECT_TRUE(narrows(line + end, "\n")) << unit::show(end);
            EXPECT_TRUE(narrows(line + end)) << unit::show(end);
        }
        EXPECT_TRUE(narrows(line));
        EXPECT_TRUE(narrows(line, "\n"));
    }
}

bytes random_block(std::mt19937& rng, std::size_t length, bool with_ctrl_z) {
    bytes out(length, '\0');
    const unsigned density = 1 + rng() % 8;  // of 16: how thick the line ends are
    for (char& c : out) {
        const unsigned r = rng() % 16;
        c = r < density ? (rng() % 2 ? cr : lf) : static_cast<char>(rng());
        if (!with_ctrl_z && c == ctrl_z) c = 'z';
    }
    // Now and then a run of line ends across several blocks.
    if (length > 40 && rng() % 3 == 0) {
        const std::size_t at = rng() % (length - 40);
        const bytes run = repeat(rng() % 2 ? "\r\n" : "\n", 32 + rng() % 8);
        out.replace(at, run.size(), run);
    }
    return out;
}

TEST_P(block_translation, random_blocks_match_the_model) {
    std::mt19937 rng(20);
    for (int k = 0; k < 3000; ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const std::size_t length = rng() % 600;
        const bytes block = random_block(rng, length, rng() % 4 == 0);
        ASSERT_TRUE(widens(block));
        const bytes ahead = rng() % 3 == 0 ? "" : bytes(1, "\n\ra"[rng() % 3]) + "tail";
        ASSERT_TRUE(narrows(block, ahead));
    }
}

TEST_P(block_translation, replace_changes_only_the_byte_given) {
    std::mt19937 rng(21);
    for (unsigned n = 0; n <= 600; ++n) {
        SCOPED_TRACE(n);
        const bytes in = random_block(rng, n, true);
        for (dos::replacement r : {widenings[1], narrowings[1], dos::no_replacement}) {
            buffer source = of(in);
            buffer out(n);
            dos::replace_block(source.data(), n, out.data(), r);
            ASSERT_TRUE(unit::same_bytes(replaced(in, r), as_bytes(out.data(), n))) << show(r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, block_translation, ::testing::ValuesIn(dos::all_paths), unit::path_name);

// The byte-by-byte path can be chosen on every machine and build, so the
// tests above never skip it; it and the path the programs start with give
// the model's bytes, and asking for a path the machine cannot run leaves
// a path in use that still translates so.
TEST(translation_paths, every_path_asked_for_leaves_translations_that_match_the_model) {
    std::mt19937 rng(22);
    const bytes text = random_block(rng, 4000, true) + repeat("\r\n", 100) + "\r";
    auto translates = [&] { return widens(text) && narrows(text) && narrows(text, "\n"); };
    EXPECT_TRUE(translates()) << "the path the programs start with";
    for (path p : dos::all_paths) {
        SCOPED_TRACE(dos::path_name(p));
        unit::path_choice choice;
        if (p == path::portable) {
            ASSERT_TRUE(choice.choose(p)) << "the portable path is refused";
        }
        dos::use_path(p);
        EXPECT_TRUE(translates());
    }
}

#if EOL_X86_CPU
// What cpuid and XGETBV say, bit by bit, as the manuals number them.
namespace x86 {
constexpr unsigned popcnt = 1u << 23, osxsave = 1u << 27, avx = 1u << 28;             // leaf 1, ecx
constexpr unsigned avx2 = 1u << 5, bmi2 = 1u << 8, avx512f = 1u << 16, avx512bw = 1u << 30;  // leaf 7, ebx
constexpr unsigned vbmi = 1u << 1, vbmi2 = 1u << 6;                                     // leaf 7, ecx
// XCR0: the x87, SSE and AVX state; the opmask, and the two parts of the
// 512-bit registers that AVX leaves out.
constexpr unsigned long long x87 = 1, sse = 2, ymm = 4, opmask = 0x20, zmm_hi256 = 0x40,
                             hi16_zmm = 0x80;

using report = dos::kernel::cpu_report;
constexpr report westmere{popcnt, 0, 0, 0};  // no XSAVE, so no XGETBV either
constexpr report haswell{popcnt | osxsave | avx, avx2 | bmi2, 0, x87 | sse | ymm};
constexpr report icelake{popcnt | osxsave | avx, avx2 | bmi2 | avx512f | avx512bw, vbmi | vbmi2,
                         x87 | sse | ymm | opmask | zmm_hi256 | hi16_zmm};

report without(report r, unsigned report::*field, unsigned bits) {
    r.*field &= ~bits;
    return r;
}
report saving(report r, unsigned long long state) {
    r.xcr0 = state;
    return r;
}
}  // namespace x86

// The path is a function of what the processor and the system say: each
// wider path needs every instruction set it uses, and the system saving
// every register it touches (a system that does not would lose their
// upper halves at a switch).
TEST(translation_paths, the_path_follows_what_the_processor_and_the_system_allow) {
    using namespace x86;
    const struct {
        const char* what;
        report cpu;
        path expected;
    } cases[] = {
        {"no AVX (Westmere)", westmere, path::sse2},
        {"AVX2 (Haswell)", haswell, path::avx2},
        {"AVX-512 VBMI2 (Ice Lake)", icelake, path::avx512},
        {"AVX2, the YMM state not saved", saving(haswell, x87 | sse), path::sse2},
        {"AVX2, no OSXSAVE: XCR0 not to be asked", without(haswell, &report::leaf1_ecx, osxsave),
         path::sse2},
        {"AVX2 without AVX", without(haswell, &report::leaf1_ecx, avx), path::sse2},
        {"AVX but no AVX2", without(haswell, &report::leaf7_ebx, avx2), path::sse2},
        {"the state saved, no AVX2 (Sandy Bridge)", without(icelake, &report::leaf7_ebx, avx2),
         path::sse2},
        {"AVX-512, the opmask not saved", saving(icelake, x87 | sse | ymm | zmm_hi256 | hi16_zmm),
         path::avx2},
        {"AVX-512, the upper ZMM halves not saved", saving(icelake, x87 | sse | ymm | opmask | hi16_zmm),
         path::avx2},
        {"AVX-512, ZMM16-31 not saved", saving(icelake, x87 | sse | ymm | opmask | zmm_hi256),
         path::avx2},
        {"AVX-512, only the SSE and AVX state saved", saving(icelake, x87 | sse | ymm), path::avx2},
        {"AVX-512 without VBMI2 (Skylake-X)", without(icelake, &report::leaf7_ecx, vbmi | vbmi2),
         path::avx2},
        {"VBMI2 without VBMI", without(icelake, &report::leaf7_ecx, vbmi), path::avx512},
        {"AVX-512 without BW", without(icelake, &report::leaf7_ebx, avx512bw), path::avx2},
        {"AVX-512 without F", without(icelake, &report::leaf7_ebx, avx512f), path::avx2},
        {"AVX-512 without BMI2", without(icelake, &report::leaf7_ebx, bmi2), path::avx2},
        {"AVX-512 without POPCNT", without(icelake, &report::leaf1_ecx, popcnt), path::avx2},
        {"AVX-512, no OSXSAVE", without(icelake, &report::leaf1_ecx, osxsave), path::sse2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::kernel::x86_path(c.cpu), c.expected) << c.what;
}
#endif

// The programs start on the fastest path the machine has: on x86 the one
// that what the processor says allows (asked of it, so that an emulated
// processor answers for itself), which is the path that a run under an
// emulator names when it sets EOL_EXPECTED_PATH.  Every path up to it is
// available, none past it.
TEST(translation_paths, the_programs_start_on_the_fastest_path_the_machine_has) {
    const path start = dos::path_in_use();
    if (const char* expected = std::getenv("EOL_EXPECTED_PATH")) {
        EXPECT_STREQ(dos::path_name(start), expected);
    }
#if EOL_X86
    EXPECT_EQ(start, dos::kernel::x86_path(dos::kernel::ask_cpu()));
    for (path p : {path::sse2, path::avx2, path::avx512})
        EXPECT_EQ(dos::path_available(p), p <= start) << dos::path_name(p);
    EXPECT_FALSE(dos::path_available(path::neon));
#elif EOL_NEON
    EXPECT_EQ(start, path::neon);
#else
    EXPECT_EQ(start, path::portable);
    for (path p : dos::all_paths)
        EXPECT_EQ(dos::path_available(p), p == path::portable) << dos::path_name(p);
#endif
}

}  // namespace
