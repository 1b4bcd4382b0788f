// The one lane vocabulary of the vector kernels in image/ and audio/.
//
// Lanes are GCC vector types: every GCC or Clang target compiles them, as
// vector instructions where it has them and lane by lane where not, and the
// C operators (+ - * & | ^ ~ == << >>) act on each lane as the scalar
// operator would. Loads, stores and the operations no operator spells are
// named here; those that only x86 has exist where the build uses their set
// (simd/instruction_sets.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd/instruction_sets.h"

#ifdef LUMENWICK_USE_SSE2
#include <emmintrin.h>
#endif
#ifdef LUMENWICK_USE_SSSE3
#include <tmmintrin.h>
#endif

namespace simd {

// 128 bits.
typedef double F64x2 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef int16_t I16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef int8_t I8x16 __attribute__((vector_size(16)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
// 256 bits: only inside functions built for AVX.
typedef double F64x4 __attribute__((vector_size(32)));
typedef uint64_t U64x4 __attribute__((vector_size(32)));

// Unaligned, and never more than the vector's own bytes. A 256-bit load
// only inside functions built for AVX; the stores and loadInto take the
// lanes by reference, so that they also serve one template body over 128-
// and 256-bit lanes (no call outside an AVX function may pass 256 bits by
// value).
template <class V>
    requires(sizeof(V) == 16)
LUMENWICK_LANES V load(const void* p) {
#ifdef LUMENWICK_USE_SSE2
    // Integer lanes through the integer load: from a memcpy GCC may build
    // the register out of its two halves.
    if constexpr (!std::is_floating_point_v<std::remove_cvref_t<decltype(V{}[0])>>) {
        return (V)_mm_loadu_si128(static_cast<const __m128i*>(p));
    }
#endif
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#ifdef LUMENWICK_USE_AVX
template <class V>
    requires(sizeof(V) == 32)
LUMENWICK_AVX_LANES V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

template <class V>
LUMENWICK_LANES void loadInto(V& v, const void* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
LUMENWICK_LANES void store(void* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
inline constexpr int kLanes = sizeof(V) / sizeof(V{}[0]);

// Lane i from p[i * stride].
template <class V, class T>
LUMENWICK_LANES void gatherInto(V& v, const T* p, int32_t stride) {
    static_assert(kLanes<V> == 2 || kLanes<V> == 4);
    if constexpr (kLanes<V> == 2) {
        v = V{p[0], p[stride]};
    } else {
        v = V{p[0], p[stride], p[2 * stride], p[3 * stride]};
    }
}

// Lanes 0 and 1, 2 and 3 exchanged, in place.
template <class V>
LUMENWICK_LANES void swapNeighbours(V& v) {
    static_assert(kLanes<V> == 2 || kLanes<V> == 4);
    if constexpr (kLanes<V> == 2) {
        v = __builtin_shufflevector(v, v, 1, 0);
    } else {
        v = __builtin_shufflevector(v, v, 1, 0, 3, 2);
    }
}

// Lane order reversed, in place.
template <class V>
LUMENWICK_LANES void reverseLanes(V& v) {
    static_assert(kLanes<V> == 2 || kLanes<V> == 4);
    if constexpr (kLanes<V> == 2) {
        v = __builtin_shufflevector(v, v, 1, 0);
    } else {
        v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    }
}

#ifdef LUMENWICK_USE_SSE2

// The low 8 bytes from p, the rest zero; the low 8 bytes to p.
template <class V>
LUMENWICK_LANES V loadLow64(const void* p) {
    return (V)_mm_loadl_epi64(static_cast<const __m128i*>(p));
}

template <class V>
LUMENWICK_LANES void storeLow64(void* p, V v) {
    _mm_storel_epi64(static_cast<__m128i*>(p), (__m128i)v);
}

// The whole register moved by kBytes towards byte 0 (Down) or byte 15
// (Up), zeros shifted in.
template <int kBytes, class V>
LUMENWICK_LANES V bytesDown(V v) {
    return (V)_mm_srli_si128((__m128i)v, kBytes);
}

template <int kBytes, class V>
LUMENWICK_LANES V bytesUp(V v) {
    return (V)_mm_slli_si128((__m128i)v, kBytes);
}

// Lanes a0 b0 a1 b1 ... from the low (or high) halves of a and b.
LUMENWICK_LANES U8x16 interleaveLow(U8x16 a, U8x16 b) {
    return (U8x16)_mm_unpacklo_epi8((__m128i)a, (__m128i)b);
}
LUMENWICK_LANES U8x16 interleaveHigh(U8x16 a, U8x16 b) {
    return (U8x16)_mm_unpackhi_epi8((__m128i)a, (__m128i)b);
}
LUMENWICK_LANES I16x8 interleaveLow(I16x8 a, I16x8 b) {
    return (I16x8)_mm_unpacklo_epi16((__m128i)a, (__m128i)b);
}
LUMENWICK_LANES I16x8 interleaveHigh(I16x8 a, I16x8 b) {
    return (I16x8)_mm_unpackhi_epi16((__m128i)a, (__m128i)b);
}
LUMENWICK_LANES I32x4 interleaveLow(I32x4 a, I32x4 b) {
    return (I32x4)_mm_unpacklo_epi32((__m128i)a, (__m128i)b);
}
LUMENWICK_LANES U64x2 interleaveLow(U64x2 a, U64x2 b) {
    return (U64x2)_mm_unpacklo_epi64((__m128i)a, (__m128i)b);
}

// Bytes 0 .. 7 as unsigned 16-bit lanes (High: bytes 8 .. 15).
LUMENWICK_LANES I16x8 widenLow(U8x16 v) { return (I16x8)interleaveLow(v, U8x16{}); }
LUMENWICK_LANES I16x8 widenHigh(U8x16 v) { return (I16x8)interleaveHigh(v, U8x16{}); }

// Lanes 0 .. 3 sign-extended to 32 bits (High: lanes 4 .. 7).
LUMENWICK_LANES I32x4 widenLow(I16x8 v) { return (I32x4)interleaveLow(v, v) >> 16; }
LUMENWICK_LANES I32x4 widenHigh(I16x8 v) { return (I32x4)interleaveHigh(v, v) >> 16; }

// Lanes 0 and 1 as doubles, exactly.
LUMENWICK_LANES F64x2 lowToDoubles(I32x4 v) { return (F64x2)_mm_cvtepi32_pd((__m128i)v); }

// Each lane truncated towards zero into lanes 0 and 1, lanes 2 and 3 zero;
// values outside the 32-bit range give INT32_MIN.
LUMENWICK_LANES I32x4 truncateToInt32(F64x2 v) { return (I32x4)_mm_cvttpd_epi32((__m128d)v); }

// a0 b0 + a1 b1, a2 b2 + a3 b3, ... in 32 bits.
LUMENWICK_LANES I32x4 multiplyAddPairs(I16x8 a, I16x8 b) {
    return (I32x4)_mm_madd_epi16((__m128i)a, (__m128i)b);
}

// The high 16 bits of each 32-bit product.
LUMENWICK_LANES U16x8 multiplyHigh(U16x8 a, U16x8 b) { return (U16x8)_mm_mulhi_epu16((__m128i)a, (__m128i)b); }

// a then b, each lane saturated to the narrower signed (packSigned) or
// unsigned (packUnsigned) range.
LUMENWICK_LANES I16x8 packSigned(I32x4 a, I32x4 b) { return (I16x8)_mm_packs_epi32((__m128i)a, (__m128i)b); }
LUMENWICK_LANES U8x16 packUnsigned(I16x8 a, I16x8 b) {
    return (U8x16)_mm_packus_epi16((__m128i)a, (__m128i)b);
}

// Bit i is the top bit of byte i.
template <class V>
LUMENWICK_LANES int byteSigns(V v) {
    return _mm_movemask_epi8((__m128i)v);
}

#endif

#ifdef LUMENWICK_USE_SSSE3

// Byte i is v's byte pick[i], or 0 where pick[i] is negative.
LUMENWICK_SSSE3_LANES U8x16 shuffleBytes(U8x16 v, I8x16 pick) {
    return (U8x16)_mm_shuffle_epi8((__m128i)v, (__m128i)pick);
}

// Unsigned bytes of a times the signed bytes of b, neighbouring products
// added into saturated 16-bit lanes.
LUMENWICK_SSSE3_LANES I16x8 multiplyAddBytes(U8x16 a, I8x16 b) {
    return (I16x8)_mm_maddubs_epi16((__m128i)a, (__m128i)b);
}

#endif

}  // namespace simd
