/*
 * Picks one mode from a list in a single pass that keeps the best index so far. The pairwise test
 * sorts two modes into classes by size and rate, then compares them by the keys of their shared
 * class. Rates stay fractions and are compared by multiplication, so no rounding can sway the
 * choice.
 */
#include "platform/shared/camera_mode.h"

namespace camera {

namespace {

int64_t area(const CameraMode& m) { return static_cast<int64_t>(m.width) * m.height; }
bool bigEnough(const CameraMode& m) { return m.width >= 320 && m.height >= 240; }
// 30000/1001 passes, as 30000 >= 25025; an unnamed rate, 0/1, fails.
bool fastEnough(const CameraMode& m) { return m.rateNumerator >= static_cast<int64_t>(25) * m.rateDenominator; }

// < 0, 0, > 0 as a's rate is lower, the same, higher than b's.
int compareRate(const CameraMode& a, const CameraMode& b) {
    // Cross products keep the order only while both denominators are positive: 30/1 against
    // 30000/1001 gives 30030 against 30000, so a is higher.
    const int64_t mine = static_cast<int64_t>(a.rateNumerator) * b.rateDenominator;
    const int64_t theirs = static_cast<int64_t>(b.rateNumerator) * a.rateDenominator;
    return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

// Whether mode a is to be asked for rather than b (the rule above
// chooseMode; ties keep the camera's order).
bool preferred(const CameraMode& a, const CameraMode& b) {
    const bool aQualifies = bigEnough(a) && fastEnough(a);
    const bool bQualifies = bigEnough(b) && fastEnough(b);
    const bool aRaw = !a.compressed;
    const bool bRaw = !b.compressed;
    if (aQualifies != bQualifies) {
        return aQualifies;
    }
    if (aQualifies) {
        if (area(a) != area(b)) return area(a) < area(b);
        if (aRaw != bRaw) return aRaw;
        if (compareRate(a, b) != 0) return compareRate(a, b) < 0;
    } else if (bigEnough(a) != bigEnough(b)) {
        return bigEnough(a);
    } else if (bigEnough(a)) {
        // Neither mode qualifies here, so rate outranks size: 640x480 at 15 fps beats 320x240 at
        // 10.
        if (compareRate(a, b) != 0) return compareRate(a, b) > 0;
        if (area(a) != area(b)) return area(a) < area(b);
        if (aRaw != bRaw) return aRaw;
    } else {
        if (area(a) != area(b)) return area(a) > area(b);
        if (compareRate(a, b) != 0) return compareRate(a, b) > 0;
        if (aRaw != bRaw) return aRaw;
    }
    return a.order < b.order;
}

}  // namespace

size_t chooseMode(const std::vector<CameraMode>& modes) {
    if (modes.empty()) {
        return modes.size();
    }
    size_t best = 0;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (preferred(modes[i], modes[best])) {
            best = i;
        }
    }
    return best;
}

}  // namespace camera
