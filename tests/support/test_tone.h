// The sine tones the tests play into sound input, at the rate it records.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

inline constexpr double kToneRate = 22050;

// Sample `n` of a tone, rounded to the nearest sample value.
inline int16_t toneSample(double amplitude, double hertz, double n) {
    return static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * n / kToneRate)));
}

// A sample source for the fake's wave-in device: one tone, continuous from
// each buffer into the next.
inline auto continuousTone(double amplitude, double hertz) {
    return [amplitude, hertz](int16_t* samples, int count, int completion) {
        for (int k = 0; k < count; ++k) {
            samples[k] = toneSample(amplitude, hertz, static_cast<double>(completion - 1) * count + k);
        }
    };
}
