// Which kernels run: the machine's fastest on text, chosen once at
// start-up into a table of functions, or the path a test asks for.  The
// processor is asked here, and only here.
#include "common/translate/kernels.h"

#include <cstring>

#if EOL_X86_CPU
#include <cpuid.h>
#endif

namespace dos {

namespace kernel {

#if EOL_X86_CPU
// Asked of the processor itself, as __builtin_cpu_supports needs the
// compiler's run-time, which the macOS linker does not have.
cpu_report ask_cpu() {
    cpu_report r;
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) r.leaf1_ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        r.leaf7_ebx = b;
        r.leaf7_ecx = c;
    }
    if ((r.leaf1_ecx & bit_OSXSAVE) != 0) {
        unsigned low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        r.xcr0 = static_cast<unsigned long long>(high) << 32 | low;
    }
    return r;
}

// A wider path needs its instructions, and the system saving the registers
// they use: XCR0 bits 1 and 2 for SSE and AVX; 5, 6 and 7 for the opmask
// and the whole of the 512-bit registers.  Not the widest the machine has
// but the fastest on text: SSSE3 tables for sixteen bytes lose to SSE2
// where a line end is in one block of four.
translation_path x86_path(const cpu_report& cpu) {
    auto all = [](unsigned long long have, unsigned long long want) { return (have & want) == want; };
    constexpr unsigned long long avx_state = 0x6;
    constexpr unsigned long long avx512_state = avx_state | 0xE0;
    const unsigned long long saved = (cpu.leaf1_ecx & bit_OSXSAVE) != 0 ? cpu.xcr0 : 0;
    if (!all(cpu.leaf1_ecx, bit_AVX) || !all(saved, avx_state) || !all(cpu.leaf7_ebx, bit_AVX2))
        return translation_path::sse2;
    if (all(saved, avx512_state) && all(cpu.leaf1_ecx, bit_POPCNT) &&
        all(cpu.leaf7_ebx, bit_AVX512F | bit_AVX512BW | bit_BMI2) &&
        all(cpu.leaf7_ecx, bit_AVX512VBMI2))
        return translation_path::avx512;
    return translation_path::avx2;
}
#endif

namespace {

// Each path's kernels, in the order of translation_path; none where the
// build has not got them.
struct kernels {
    unsigned char* (*widen)(const unsigned char* in, const unsigned char* end, unsigned char* out,
                            replacement r);
    const unsigned char* (*narrow)(const unsigned char* p, const unsigned char* end,
                                   const unsigned char* known, unsigned char* out,
                                   unsigned char** stored, replacement r);
    void (*replace)(const unsigned char* in, unsigned n, unsigned char* out, replacement r);
};

constexpr kernels table[] = {
    {widen_replace_scalar, narrow_replace_scalar, replace_scalar},
#if EOL_X86
    {widen_replace_sse2, narrow_replace_sse2, replace_sse2},
    {widen_replace_avx2, narrow_replace_avx2, replace_avx2},
    {widen_replace_avx512, narrow_replace_avx512, replace_avx512},
#else
    {}, {}, {},
#endif
#if EOL_NEON
    {widen_replace_neon, narrow_replace_neon, replace_neon},
#else
    {},
#endif
};
// The count of a table's entries; <iterator>'s std::size pulls in the
// locales, which the static build's C library cannot give.
template <class T, unsigned n>
constexpr unsigned entries(const T (&)[n]) {
    return n;
}
static_assert(entries(table) == entries(all_paths));

constexpr unsigned number(translation_path path) { return static_cast<unsigned>(path); }

translation_path machine_path() {
#if EOL_X86
    return x86_path(ask_cpu());
#elif EOL_NEON
    return translation_path::neon;
#else
    return translation_path::portable;
#endif
}

// Chosen once, at start-up: the machine's fastest path, whose kernels are
// in use until a test chooses another.
const translation_path fastest = machine_path();
const kernels* active = &table[number(fastest)];

}  // namespace

}  // namespace kernel

using namespace kernel;

bool path_available(translation_path path) {
    if (path == translation_path::portable || path == fastest) return true;
    // On x86 every path up to the fastest: each needs what those before it do.
    const bool x86 = fastest != translation_path::portable && fastest != translation_path::neon;
    return x86 && path != translation_path::neon && number(path) <= number(fastest);
}

void use_path(translation_path path) {
    if (path_available(path)) active = &table[number(path)];
}

translation_path path_in_use() { return static_cast<translation_path>(active - table); }

const char* path_name(translation_path path) {
    constexpr const char* names[] = {"portable", "sse2", "avx2", "avx512", "neon"};
    static_assert(entries(names) == entries(all_paths));
    return number(path) < entries(names) ? names[number(path)] : "portable";
}

unsigned widen_replace(const unsigned char* in, unsigned n, unsigned char* out, replacement r) {
    return static_cast<unsigned>(active->widen(in, in + n, out, r) - out);
}

const unsigned char* narrow_replace(const unsigned char* in, const unsigned char* end,
                                    const unsigned char* known, unsigned char* out,
                                    unsigned char** stored, replacement r) {
    return active->narrow(in, end, known, out, stored, r);
}

void replace_block(const unsigned char* in, unsigned n, unsigned char* out, replacement r) {
    // No change to make (a binary read or write of the handle layer).
    if (r.from == r.to) {
        if (n != 0) std::memcpy(out, in, n);  // an empty block may have no buffer
        return;
    }
    active->replace(in, n, out, r);
}

}  // namespace dos
