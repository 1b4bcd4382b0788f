/*
 * Checks sineTransform against a direct long-double sum of its definition, against coefficients
 * known in closed form, and by reading the tables it leaves in the caller's storage. The first two
 * work-area entries record the sizes the twiddle and cosine tables were built for, and zeros there
 * make the next call build them. The tables outlive a call, so a test either takes a fresh Storage
 * or keeps one to see reuse or a rebuild. The sizes used are powers of two from 2 to 2048.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "audio/sine_transform.h"

namespace {

constexpr int32_t kLargest = 2048;
constexpr int kWorkEntries = 66;
// At n = 2048 the twiddle part takes n / 4 = 512 entries and the cosine part n = 2048, which
// together make 2560.
constexpr int kTableEntries = 2560;

// The caller's storage, as the analyser reserves it.
struct Storage {
    int32_t workArea[kWorkEntries];
    double table[kTableEntries];
    Storage() {
        std::fill(std::begin(workArea), std::end(workArea), 0);
        std::fill(std::begin(table), std::end(table), 0.0);
    }
};

// The definition, summed in long double: y[k] = sum x[j] sin(pi (j + 1/2) k / n),
// with the k = n term stored at 0.
std::vector<long double> definition(const std::vector<double>& x) {
    const int64_t n = static_cast<int64_t>(x.size());
    // sin(pi r / 2n) for r = 0 .. 4n-1; the argument (2j + 1) k is reduced mod 4n.
    std::vector<long double> sine(static_cast<size_t>(4 * n));
    const long double pi = std::numbers::pi_v<long double>;
    for (int64_t r = 0; r < 4 * n; ++r) {
        sine[static_cast<size_t>(r)] = std::sin(pi * static_cast<long double>(r) / static_cast<long double>(2 * n));
    }
    std::vector<long double> y(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        // Slot 0 holds k = n, where sin(pi (j + 1/2)) is +1 and -1 in turn, so y[0] is x[0] - x[1]
        // + x[2] and so on.
        const int64_t kk = (k == 0) ? n : k;
        long double sum = 0.0L;
        for (int64_t j = 0; j < n; ++j) {
            sum += static_cast<long double>(x[static_cast<size_t>(j)]) *
                   sine[static_cast<size_t>(((2 * j + 1) * kk) % (4 * n))];
        }
        y[static_cast<size_t>(k)] = sum;
    }
    return y;
}

// Uniform in [-1, 1) from the top 53 bits, the same on every platform.
std::vector<double> randomBlock(int32_t n, uint64_t seed) {
    // The standard fixes this engine's sequence but not the output of its real distributions,
    // hence the scaling by hand: the 53-bit integer is exact in a double, ldexp takes it to [0, 2)
    // and the subtraction to [-1, 1).
    std::mt19937_64 engine(seed);
    std::vector<double> x(static_cast<size_t>(n));
    for (double& v : x) {
        v = std::ldexp(static_cast<double>(engine() >> 11), -52) - 1.0;
    }
    return x;
}

double maxError(const std::vector<double>& y, const std::vector<long double>& reference) {
    long double worst = 0.0L;
    for (size_t k = 0; k < y.size(); ++k) {
        const long double e = std::fabs(static_cast<long double>(y[k]) - reference[k]);
        if (!(e <= worst)) {
            worst = e;  // also takes a NaN, which then never compares smaller
        }
    }
    return static_cast<double>(worst);
}

// Takes x by value because the transform works in place and the caller still needs the input for
// definition(x).
std::vector<double> transformed(std::vector<double> x, Storage& storage) {
    sineTransform(static_cast<int32_t>(x.size()), -1, x.data(), storage.workArea, storage.table);
    return x;
}

std::vector<int32_t> powersOfTwo(int32_t from, int32_t to) {
    std::vector<int32_t> sizes;
    for (int32_t n = from; n <= to; n *= 2) {
        sizes.push_back(n);
    }
    return sizes;
}

// An absolute error for inputs in [-1, 1); the closed-form test scales it by the largest
// coefficient.
constexpr double kBound = 1e-12;

TEST(SineTransform, MatchesTheDefinitionAtEverySizeWithFreshTables) {
    for (int32_t n : powersOfTwo(2, kLargest)) {
        Storage storage;
        const std::vector<double> x = randomBlock(n, 1000u + static_cast<uint64_t>(n));
        const double error = maxError(transformed(x, storage), definition(x));
        EXPECT_LT(error, kBound) << "n = " << n;
        if (n == kLargest) {
            RecordProperty("max_error_2048", std::to_string(error));
            std::printf("max |error| at n = 2048 against the long double definition: %.3e\n", error);
        }
    }
}

TEST(SineTransform, MatchesTheDefinitionAtEverySizeWithTablesOfTheLargest) {
    Storage storage;
    // Run just to build the tables at 2048; smaller sizes then have to pick their factors out of
    // these larger tables.
    transformed(randomBlock(kLargest, 7), storage);
    for (int32_t n : powersOfTwo(2, kLargest)) {
        const std::vector<double> x = randomBlock(n, 2000u + static_cast<uint64_t>(n));
        EXPECT_LT(maxError(transformed(x, storage), definition(x)), kBound) << "n = " << n;
    }
}

// Inputs whose coefficients are known in closed form.
struct ExactCase {
    const char* name;
    int32_t n;
    double (*input)(int32_t j);
    double (*expected)(int32_t k);  // y[k] as stored, k = 0 .. n-1
};

constexpr double kPi = std::numbers::pi;

// For (3, 5), y[0] = 3 - 5 = -2 and y[1] = 3 sin(pi/4) + 5 sin(3 pi/4) = 8 cos(pi/4). A sine line
// at m gives n / 2 at k = m and 0 elsewhere, hence 1024, 4 and 32.
const ExactCase kExactCases[] = {
    {"n = 2, (3, 5)", 2, [](int32_t j) { return j == 0 ? 3.0 : 5.0; },
     [](int32_t k) { return k == 0 ? -2.0 : 8.0 * std::cos(kPi / 4); }},
    {"n = 4, unit impulse", 4, [](int32_t j) { return j == 0 ? 1.0 : 0.0; },
     [](int32_t k) { return k == 0 ? 1.0 : std::sin(kPi * k / 8); }},
    {"n = 2048, all ones", 2048, [](int32_t) { return 1.0; },
     [](int32_t k) { return k % 2 == 0 ? 0.0 : 1.0 / std::sin(kPi * k / 4096); }},
    {"n = 2048, alternating", 2048, [](int32_t j) { return j % 2 == 0 ? 1.0 : -1.0; },
     [](int32_t k) { return k == 0 ? 2048.0 : 0.0; }},
    {"n = 2048, the sine line at 100", 2048, [](int32_t j) { return std::sin(kPi * (j + 0.5) * 100 / 2048); },
     [](int32_t k) { return k == 100 ? 1024.0 : 0.0; }},
    {"n = 8, the sine line at 3", 8, [](int32_t j) { return std::sin(kPi * (j + 0.5) * 3 / 8); },
     [](int32_t k) { return k == 3 ? 4.0 : 0.0; }},
    {"n = 64, the sine line at 63", 64, [](int32_t j) { return std::sin(kPi * (j + 0.5) * 63 / 64); },
     [](int32_t k) { return k == 63 ? 32.0 : 0.0; }},
};

TEST(SineTransform, GivesTheClosedFormCoefficients) {
    for (const ExactCase& c : kExactCases) {
        Storage storage;
        std::vector<double> x(static_cast<size_t>(c.n));
        for (int32_t j = 0; j < c.n; ++j) {
            x[static_cast<size_t>(j)] = c.input(j);
        }
        const std::vector<double> y = transformed(x, storage);
        // The rounding of the input itself leaks into every coefficient in
        // proportion to the largest one.
        double largest = 1.0;
        // For all ones the largest is y[1] = 1 / sin(pi / 4096), about 1303.8, so the bound grows
        // to about 1.3e-9.
        for (int32_t k = 0; k < c.n; ++k) {
            largest = std::max(largest, std::fabs(c.expected(k)));
        }
        for (int32_t k = 0; k < c.n; ++k) {
            EXPECT_NEAR(y[static_cast<size_t>(k)], c.expected(k), kBound * largest) << c.name << ", k = " << k;
        }
    }
}

TEST(SineTransform, SpreadsACosineOverTheOddNeighbours) {
    Storage storage;
    std::vector<double> x(kLargest);
    for (int32_t j = 0; j < kLargest; ++j) {
        x[static_cast<size_t>(j)] = std::cos(kPi * (j + 0.5) * 100 / kLargest);
    }
    const std::vector<double> y = transformed(x, storage);
    // For odd k, y[k] is half of 1 / sin(pi (k + 100) / 4096) + 1 / sin(pi (k - 100) / 4096). At
    // 101 that is about (6.51 + 1303.80) / 2, at 99 about (6.58 - 1303.80) / 2.
    EXPECT_NEAR(y[101], 655.15, 0.005);
    EXPECT_NEAR(y[99], -648.61, 0.005);
    double largest = 0.0;
    for (int32_t k = 0; k < kLargest; ++k) {
        const double v = y[static_cast<size_t>(k)];
        // For even k, both k + 100 and k - 100 are even and their sines cancel over the block.
        if (k % 2 == 0) {
            EXPECT_NEAR(v, 0.0, 1e-10) << "even k = " << k;
        }
        largest = std::max(largest, std::fabs(v));
    }
    EXPECT_EQ(largest, std::fabs(y[101]));
    // Opposite signs on the two sides of the line: negative below, positive above.
    for (int32_t k = 1; k < kLargest; k += 2) {
        EXPECT_EQ(y[static_cast<size_t>(k)] > 0.0, k > 100) << "odd k = " << k;
    }
}

// Table bytes, to tell a rebuild from reuse.
std::vector<unsigned char> bytesOf(const double* table, int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * sizeof(double));
    std::memcpy(bytes.data(), table, bytes.size());
    return bytes;
}

// Compares bits, since the pattern is a NaN and == is false for a NaN even against itself.
bool isPoison(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0x7ff4dead7ff4deadull;
}

double poison() {
    const uint64_t bits = 0x7ff4dead7ff4deadull;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(SineTransformTables, FirstCallBuildsBothTablesForItsSize) {
    Storage storage;
    std::fill(std::begin(storage.table), std::end(storage.table), poison());
    // Entries 0 and 1 are left out, as they must be 0 to ask for a build; the -7 marks show
    // afterwards how much scratch was used.
    std::fill(std::begin(storage.workArea) + 2, std::end(storage.workArea), -7);
    storage.workArea[0] = 0;
    storage.workArea[1] = 0;
    const std::vector<double> x = randomBlock(kLargest, 11);
    EXPECT_LT(maxError(transformed(x, storage), definition(x)), kBound);
    EXPECT_EQ(storage.workArea[0], 512);
    EXPECT_EQ(storage.workArea[1], 2048);
    for (int i = 0; i < kTableEntries; ++i) {
        // The twiddle sub-tables of 256, 128, ... 2 entries add up to 510, so the last two of
        // their 512 places are not written.
        const bool untouched = (i == 510 || i == 511);
        EXPECT_EQ(isPoison(storage.table[i]), untouched) << "table entry " << i;
    }
    // The permutation scratch needs 16 entries at 2048 and no more.
    for (int i = 18; i < kWorkEntries; ++i) {
        EXPECT_EQ(storage.workArea[i], -7) << "work area entry " << i;
    }
}

// The layout other sizes rely on: the chain of twiddle sub-tables and the
// cosine table after it, each entry to within rounding of its defining value.
TEST(SineTransformTables, HoldTheTwiddleChainAndTheCosineTable) {
    Storage storage;
    transformed(randomBlock(kLargest, 13), storage);
    const int nw = storage.workArea[0];
    const int nc = storage.workArea[1];
    ASSERT_EQ(nw, 512);
    ASSERT_EQ(nc, 2048);
    const double* w = storage.table;
    for (int length = nw / 2; length >= 2; length /= 2) {
        // Each sub-table starts where the one twice as long ends: with nw = 512, length 256 is at
        // 0, 128 at 256 and 2 at 508.
        const double* sub = w + nw - 2 * length;
        const double delta = kPi / 4 / length;
        EXPECT_EQ(sub[0], 1.0) << "length " << length;
        EXPECT_NEAR(sub[1], std::cos(kPi / 4), 1e-15) << "length " << length;
        // A sub-table of length 2 ends after sub[1]; entries 2 and 3 would be the two unwritten
        // places.
        if (length >= 4) {
            EXPECT_NEAR(sub[2], 0.5 / std::cos(2 * delta), 1e-15) << "length " << length;
            EXPECT_NEAR(sub[3], 0.5 / std::cos(6 * delta), 1e-15) << "length " << length;
        }
        // Group 0 holds the special values checked above, so the regular groups of four start at t
        // = 1. Length 8 has one of them, length 256 has 63.
        for (int t = 1; t < length / 4; ++t) {
            const double angle = 4 * t * delta;
            EXPECT_NEAR(sub[4 * t], std::cos(angle), 1e-15) << "length " << length << " group " << t;
            EXPECT_NEAR(sub[4 * t + 1], std::sin(angle), 1e-15) << "length " << length << " group " << t;
            EXPECT_NEAR(sub[4 * t + 2], std::cos(3 * angle), 1e-15) << "length " << length << " group " << t;
            EXPECT_NEAR(sub[4 * t + 3], std::sin(3 * angle), 1e-15) << "length " << length << " group " << t;
        }
    }
    const double* c = w + nw;
    // The first entry lacks the factor 0.5 that the others carry.
    EXPECT_NEAR(c[0], std::cos(kPi / 4), 1e-15);
    for (int x = 1; x < nc; ++x) {
        EXPECT_NEAR(c[x], 0.5 * std::cos(kPi * x / (2 * nc)), 1e-15) << "cosine entry " << x;
    }
}

TEST(SineTransformTables, SameOrSmallerSizesReuseTheTablesUnchanged) {
    Storage storage;
    transformed(randomBlock(kLargest, 12), storage);
    const std::vector<unsigned char> built = bytesOf(storage.table, kTableEntries);
    // Sizes go down and back up to 2048: tables that are big enough are read, not rewritten, and
    // the recorded sizes stay those of the build, not of the call.
    for (int32_t n : {2048, 1024, 256, 16, 8, 4, 2, 2048}) {
        const std::vector<double> x = randomBlock(n, 3000u + static_cast<uint64_t>(n));
        EXPECT_LT(maxError(transformed(x, storage), definition(x)), kBound) << "n = " << n;
        EXPECT_EQ(storage.workArea[0], 512) << "n = " << n;
        EXPECT_EQ(storage.workArea[1], 2048) << "n = " << n;
        EXPECT_TRUE(bytesOf(storage.table, kTableEntries) == built) << "table written at n = " << n;
    }
}

TEST(SineTransformTables, AGrowingSequenceRebuildsBothTablesEveryStep) {
    Storage storage;
    // Each size is twice the one before, so both tables are too small and must be rebuilt: the
    // entries become 1 and 4 at n = 4, then 2 and 8 at n = 8.
    for (int32_t n : powersOfTwo(4, kLargest)) {
        // Stale tables would poison the result.
        std::fill(std::begin(storage.table), std::end(storage.table), poison());
        const std::vector<double> x = randomBlock(n, 4000u + static_cast<uint64_t>(n));
        EXPECT_LT(maxError(transformed(x, storage), definition(x)), kBound) << "n = " << n;
        EXPECT_EQ(storage.workArea[0], n / 4) << "n = " << n;
        EXPECT_EQ(storage.workArea[1], n) << "n = " << n;
    }
}

TEST(SineTransformTables, EntryZeroBackToZeroRebuildsForTheNextSize) {
    struct Case {
        int32_t builtFor;
        int32_t next;
    };
    // Entry 0 alone is cleared and entry 1 keeps the old size, yet both tables must be rebuilt:
    // after {2048, 16} entry 1 is 16, although 2048 would have been enough. For {2048, 2}, entry 0
    // ends at 2 / 4 = 0.
    const Case cases[] = {{2048, 2048}, {2048, 16}, {2048, 2}, {64, 1024}, {8, 8}};
    for (const Case& c : cases) {
        Storage storage;
        transformed(randomBlock(c.builtFor, 5), storage);
        std::fill(std::begin(storage.table), std::end(storage.table), poison());
        storage.workArea[0] = 0;
        const std::vector<double> x = randomBlock(c.next, 6);
        EXPECT_LT(maxError(transformed(x, storage), definition(x)), kBound)
            << "built for " << c.builtFor << ", then " << c.next;
        EXPECT_EQ(storage.workArea[0], c.next / 4) << "built for " << c.builtFor << ", then " << c.next;
        EXPECT_EQ(storage.workArea[1], c.next) << "built for " << c.builtFor << ", then " << c.next;
    }
}

// Entry 0 staying 0 shows that directions 0 and 1 do not build the tables either.
TEST(SineTransformTables, ANonNegativeDirectionLeavesEverythingAsItWas) {
    for (int32_t direction : {0, 1}) {
        Storage storage;
        std::vector<double> x = randomBlock(256, 9);
        const std::vector<double> before = x;
        sineTransform(256, direction, x.data(), storage.workArea, storage.table);
        EXPECT_TRUE(x == before) << "direction " << direction;
        EXPECT_EQ(storage.workArea[0], 0) << "direction " << direction;
    }
}

}  // namespace
