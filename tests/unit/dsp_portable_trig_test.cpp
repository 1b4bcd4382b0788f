#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/portable_trig.h"

namespace {

// The angles the tables are built from: the analyser's sine table, and the
// twiddle and cosine tables of every size up to 2048.
std::vector<double> tableAngles() {
    std::vector<double> angles;
    for (int i = 0; i < 4096; ++i) {
        angles.push_back(i * (std::numbers::pi / 8192));
    }
    const double quarter = std::atan2(1.0, 1.0);
    for (int nw = 4; nw <= 512; nw *= 2) {
        const int length = nw / 2;
        const double delta = quarter / length;
        angles.push_back(delta * length);
        angles.push_back(2 * delta);
        angles.push_back((2 * delta) * 3);
        for (int t = 1; t < length / 4; ++t) {
            angles.push_back((4 * t) * delta);
            angles.push_back(((4 * t) * delta) * 3);
        }
    }
    for (int nc = 2; nc <= 2048; nc *= 2) {
        const double delta = quarter / (nc / 2);
        for (int j = 1; j < nc / 2; ++j) {
            angles.push_back(j * delta);
        }
    }
    return angles;
}

// Distance from the long double value in units of the result's last place;
// a correctly rounded result is within half a unit.
double ulpsFrom(double value, long double reference) {
    const double ulp = std::nextafter(std::fabs(value), INFINITY) - std::fabs(value);
    return static_cast<double>(std::fabs(static_cast<long double>(value) - reference) / ulp);
}

TEST(PortableTrig, IsCorrectlyRoundedAtEveryTableAngle) {
    struct Function {
        const char* name;
        double (*portable)(double);
        long double (*reference)(long double);
    };
    const Function functions[] = {
        {"sine", portableSine, [](long double x) { return std::sin(x); }},
        {"cosine", portableCosine, [](long double x) { return std::cos(x); }},
    };
    for (const Function& f : functions) {
        double worst = 0.0;
        for (double x : tableAngles()) {
            if (x == 0.0) {
                continue;
            }
            const double u = ulpsFrom(f.portable(x), f.reference(x));
            worst = std::max(worst, u);
            // The long double reference is itself good to about 1/1000 unit.
            EXPECT_LE(u, 0.502) << f.name << " at " << x;
        }
        std::printf("portable %s: worst %.4f units of the last place\n", f.name, worst);
    }
}

TEST(PortableTrig, GivesTheExactValuesAtZero) {
    EXPECT_EQ(portableSine(0.0), 0.0);
    EXPECT_EQ(portableCosine(0.0), 1.0);
}

}  // namespace
