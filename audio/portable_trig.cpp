/*
 * Computes sine and cosine from their Taylor series, carrying each value as two doubles so that
 * rounding errors are kept and added back at the end. The error formulas depend on the exact order
 * of operations; a compiler allowed to reassociate them would reduce the low parts to zero.
 */
#include "audio/portable_trig.h"

namespace {

// A value as an unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
    double hi;
    double lo;
};

// Needs |a| >= |b| or a zero a; twoSum takes its operands in either order at the cost of more
// operations.
DoubleDouble quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

DoubleDouble twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Veltkamp's split; no fused multiply-add is assumed.
DoubleDouble split(double a) {
    // The factor is 2^27 + 1, which cuts a into halves short enough for their products in
    // twoProduct to be exact.
    const double t = 134217729.0 * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

DoubleDouble twoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble s = twoSum(a.hi, b.hi);
    const DoubleDouble t = twoSum(a.lo, b.lo);
    DoubleDouble r = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(r.hi, r.lo + t.lo);
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DoubleDouble divide(DoubleDouble a, double d) {
    const double q1 = a.hi / d;
    const DoubleDouble p = twoProduct(q1, d);
    const DoubleDouble r = add(a, {-p.hi, -p.lo});
    return quickTwoSum(q1, (r.hi + r.lo) / d);
}

// sum over k of (-1)^k x^(2k + first) / (2k + first)!, first = 0 or 1.
double series(double x, int first) {
    const DoubleDouble square = twoProduct(x, x);
    DoubleDouble term = {first == 1 ? x : 1.0, 0.0};
    DoubleDouble sum = term;
    for (int k = first + 1; k < 80; k += 2) {
        // Each term comes from the one before: for sine k starts at 2, so x becomes x^3 / (2 * 3),
        // then x^5 / 120; the next line alternates the sign.
        term = divide(multiply(term, square), static_cast<double>(k) * (k + 1));
        term = {-term.hi, -term.lo};
        sum = add(sum, term);
        if ((term.hi < 0 ? -term.hi : term.hi) < 1e-40) {
            break;
        }
    }
    return sum.hi + sum.lo;
}

}  // namespace

double portableSine(double x) { return series(x, 1); }

double portableCosine(double x) { return series(x, 0); }
