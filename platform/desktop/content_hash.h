// A 64-bit hash of a block of bytes, for telling whether a picture changed
// without keeping a copy of it: four independent lanes of 8-byte words,
// each multiplied and folded, so that a canvas a screen wide hashes in a
// fraction of a millisecond. Not for anything an attacker chooses to
// collide: a collision only leaves one unchanged-looking picture unshown
// until the next change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace desktop {

inline uint64_t contentHash(const uint8_t* bytes, size_t size) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    size_t at = 0;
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
    for (; at < size; ++at) {
        hash = (hash ^ bytes[at]) * kMultiplier;
        hash ^= hash >> 29;
    }
    return hash;
}

}  // namespace desktop
