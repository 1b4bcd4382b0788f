// Which vector instruction sets a build uses, decided here alone, and the
// one check of what the running processor has.
//
// - SSE2, the x86-64 baseline, is used wherever the compiler targets it.
// - SSSE3 (byte shuffles) and AVX (256-bit registers) are compiled beside
//   it with target attributes and picked when a pass runs, through cpuHas().
// - 256-bit registers only where the compiler keeps their stack slots
//   aligned: GCC for 64-bit Windows does not, so that build keeps to 128 bits.
//
// LUMENWICK_SIMD_LIMIT caps the sets for the test builds of the narrower
// paths: LUMENWICK_SIMD_SSSE3 leaves out AVX, LUMENWICK_SIMD_SSE2 also the
// byte shuffles, LUMENWICK_SIMD_PORTABLE every x86 kernel (plain loops and
// the compiler's generic lanes, as on any other processor).
#pragma once

#define LUMENWICK_SIMD_PORTABLE 0
#define LUMENWICK_SIMD_SSE2 1
#define LUMENWICK_SIMD_SSSE3 2
#define LUMENWICK_SIMD_AVX 3

#ifndef LUMENWICK_SIMD_LIMIT
#define LUMENWICK_SIMD_LIMIT LUMENWICK_SIMD_AVX
#endif

#if defined(__SSE2__) && LUMENWICK_SIMD_LIMIT >= LUMENWICK_SIMD_SSE2
#define LUMENWICK_USE_SSE2 1
#if LUMENWICK_SIMD_LIMIT >= LUMENWICK_SIMD_SSSE3
#define LUMENWICK_USE_SSSE3 1
#endif
#if LUMENWICK_SIMD_LIMIT >= LUMENWICK_SIMD_AVX && !defined(_WIN32)
#define LUMENWICK_USE_AVX 1
#endif
#endif

// Lane helpers only pay off inlined, which -O2 does not always do.
#define LUMENWICK_LANES [[gnu::always_inline]] inline
// Kernels of a set beyond the baseline, and their inlined helpers.
#define LUMENWICK_TARGET_SSSE3 [[gnu::target("ssse3")]]
#define LUMENWICK_SSSE3_LANES [[gnu::target("ssse3"), gnu::always_inline]] inline
#define LUMENWICK_TARGET_AVX [[gnu::target("avx")]]
#define LUMENWICK_AVX_LANES [[gnu::target("avx"), gnu::always_inline]] inline

namespace simd {

enum class InstructionSet { ssse3, avx };

#if defined(LUMENWICK_USE_SSSE3) || defined(LUMENWICK_USE_AVX)
// Asked of the processor once per program (and set); a pass asks before
// each use. Not for code that runs before the program's constructors.
inline bool cpuHas(InstructionSet set) {
    if (set == InstructionSet::avx) {
        static const bool avx = __builtin_cpu_supports("avx");
        return avx;
    }
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

}  // namespace simd
