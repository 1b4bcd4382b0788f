// A 64-bit hash of a block of bytes, for telling whether a camera frame's
// sampled rows changed without keeping a copy of them: independent lanes,
// each taking its words in order and multiplying them in, so that a row
// hashes at memory speed; with SSE2 eight lanes of 8-byte words, 64 bytes a
// step. Not for anything an attacker chooses to collide: a collision only
// leaves one unchanged-looking row unshown until the next change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/instruction_sets.h"

#ifdef LUMENWICK_USE_SSE2
#include <emmintrin.h>
#endif

namespace desktop {

// The bytes a step cannot take, one at a time.
inline uint64_t hashTail(uint64_t hash, const uint8_t* bytes, size_t size) {
    for (size_t at = 0; at < size; ++at) {
        hash = (hash ^ bytes[at]) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

inline uint64_t contentHash(const uint8_t* bytes, size_t size) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    size_t at = 0;
#ifdef LUMENWICK_USE_SSE2
    if (size >= 64) {
        // Each 64-bit lane: the word xored in, then its two halves each
        // multiplied by a 32-bit odd constant and summed, so that every bit
        // of the word reaches the lane's high half.
        const __m128i low = _mm_set1_epi64x(0x9E3779B1);
        const __m128i high = _mm_set1_epi64x(0x85EBCA77);
        const auto step = [&](__m128i lane, size_t offset) {
            const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
            const __m128i mixed = _mm_xor_si128(lane, word);
            return _mm_add_epi64(_mm_mul_epu32(mixed, low), _mm_mul_epu32(_mm_srli_epi64(mixed, 32), high));
        };
        // Four registers, not an array: the compiler keeps them in place.
        __m128i a0 = _mm_set_epi64x(0x243F6A8885A308D3ll, 0x13198A2E03707344ll);
        __m128i a1 = _mm_set_epi64x(static_cast<long long>(0xA4093822299F31D0ull), 0x082EFA98EC4E6C89ll);
        __m128i a2 = _mm_set_epi64x(0x452821E638D01377ll, static_cast<long long>(0xBE5466CF34E90C6Cull));
        __m128i a3 = _mm_set_epi64x(static_cast<long long>(0xC0AC29B7C97C50DDull), 0x3F84D5B5B5470917ll);
        for (; at + 64 <= size; at += 64) {
            a0 = step(a0, at);
            a1 = step(a1, at + 16);
            a2 = step(a2, at + 32);
            a3 = step(a3, at + 48);
        }
        const __m128i acc[4] = {a0, a1, a2, a3};
        uint64_t hash = size * kMultiplier;
        for (const __m128i& lane : acc) {
            uint64_t halves[2];
            std::memcpy(halves, &lane, sizeof halves);
            for (uint64_t half : halves) {
                hash = (hash ^ half) * kMultiplier;
                hash ^= hash >> 32;
            }
        }
        for (; at + 8 <= size; at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + at, 8);
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        }
        return hashTail(hash, bytes + at, size - at);
    }
#endif
    for (; at + 32 <= size; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + at + 8 * lane, 8);
            const uint64_t mixed = (lanes[lane] ^ word) * kMultiplier;
            lanes[lane] = mixed ^ (mixed >> 29);
        }
    }
    uint64_t hash = size * kMultiplier;
    for (uint64_t lane : lanes) {
        hash = (hash ^ lane) * kMultiplier;
        hash ^= hash >> 32;
    }
    return hashTail(hash, bytes + at, size - at);
}

}  // namespace desktop
