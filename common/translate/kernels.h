// The kernels of each instruction set, one file each: scalar.cpp,
// sse2.cpp, avx2.cpp, avx512.cpp, neon.cpp; dispatch.cpp picks one for
// the machine, once, by what x86_path makes of the processor's answers.
// Each does what its public form in common/translate.h says, on [in, end)
// or on n bytes; a wider form hands the tail it cannot take to the
// narrower one.  Only the forms the build can run are compiled.
#pragma once

#include "common/translate.h"

#if !defined(EOL_NO_VECTOR) && defined(__SSE2__)
#define EOL_X86 1
#elif !defined(EOL_NO_VECTOR) && defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The masks are read from the vector registers as little-endian integers,
// so a big-endian ARM takes the portable path.
#define EOL_NEON 1
#endif
// The processor can be asked on any x86 whose build has the vector paths
// on, though an i686 build without SSE2 then still runs the portable ones.
#if !defined(EOL_NO_VECTOR) && (defined(__x86_64__) || defined(__i386__))
#define EOL_X86_CPU 1
#endif

namespace dos::kernel {

unsigned char* widen_replace_scalar(const unsigned char* in, const unsigned char* end,
                                    unsigned char* out, replacement r);
const unsigned char* narrow_replace_scalar(const unsigned char* p, const unsigned char* end,
                                           const unsigned char* known, unsigned char* out,
                                           unsigned char** stored, replacement r);
void replace_scalar(const unsigned char* in, unsigned n, unsigned char* out, replacement r);

#if EOL_X86
unsigned char* widen_replace_sse2(const unsigned char* in, const unsigned char* end,
                                  unsigned char* out, replacement r);
const unsigned char* narrow_replace_sse2(const unsigned char* p, const unsigned char* end,
                                         const unsigned char* known, unsigned char* out,
                                         unsigned char** stored, replacement r);
void replace_sse2(const unsigned char* in, unsigned n, unsigned char* out, replacement r);

unsigned char* widen_replace_avx2(const unsigned char* in, const unsigned char* end,
                                  unsigned char* out, replacement r);
const unsigned char* narrow_replace_avx2(const unsigned char* p, const unsigned char* end,
                                         const unsigned char* known, unsigned char* out,
                                         unsigned char** stored, replacement r);
void replace_avx2(const unsigned char* in, unsigned n, unsigned char* out, replacement r);

unsigned char* widen_replace_avx512(const unsigned char* in, const unsigned char* end,
                                    unsigned char* out, replacement r);
const unsigned char* narrow_replace_avx512(const unsigned char* p, const unsigned char* end,
                                           const unsigned char* known, unsigned char* out,
                                           unsigned char** stored, replacement r);
void replace_avx512(const unsigned char* in, unsigned n, unsigned char* out, replacement r);
#endif

#if EOL_X86_CPU
// What the processor and the system say: cpuid leaf 1 and leaf 7 (sub-leaf
// 0), as far as the processor has them (0 where not), and XCR0, the state
// the system saves at a switch, which XGETBV gives only where leaf 1 says
// OSXSAVE (else 0).
struct cpu_report {
    unsigned leaf1_ecx = 0;
    unsigned leaf7_ebx = 0;
    unsigned leaf7_ecx = 0;
    unsigned long long xcr0 = 0;
};
cpu_report ask_cpu();
// The fastest path on text that the processor and the system allow.
translation_path x86_path(const cpu_report& cpu);
#endif

#if EOL_NEON
unsigned char* widen_replace_neon(const unsigned char* in, const unsigned char* end,
                                  unsigned char* out, replacement r);
const unsigned char* narrow_replace_neon(const unsigned char* p, const unsigned char* end,
                                         const unsigned char* known, unsigned char* out,
                                         unsigned char** stored, replacement r);
void replace_neon(const unsigned char* in, unsigned n, unsigned char* out, replacement r);
#endif

}  // namespace dos::kernel
