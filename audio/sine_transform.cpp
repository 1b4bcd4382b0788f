#include "audio/sine_transform.h"

#include <cmath>
#include <cstring>

#include "audio/portable_trig.h"
#include "simd/lanes.h"

// The real block is folded into n/2 complex values, corrected pair by pair,
// put through a split-radix complex FFT of n/2 points, permuted into natural
// order and rotated into the sine coefficients. All factors come from two
// tables kept in the caller's storage; nothing here allocates.

namespace {

// Every angle derives from this one value, so the tables agree wherever
// they are built.
double quarterPi() { return std::atan2(1.0, 1.0); }

// The tables use portableSine and portableCosine so that they, and with them
// every coefficient, have the same bits on every platform.

// Sub-tables of lengths nw/2, nw/4, ..., 2; the one of length L sits at
// nw - 2L and serves a stage on a block of 4L doubles. Only the longest is
// computed with trigonometric functions; each later one is copied from its
// predecessor, which keeps the chain identical to one built for a smaller nw.
void buildTwiddleTable(int32_t nw, int32_t* workArea, double* w) {
    workArea[0] = nw;
    workArea[1] = 1;
    if (nw <= 2) {
        return;
    }
    int32_t length = nw / 2;
    const double delta = quarterPi() / length;
    const double cos45 = portableCosine(delta * length);
    w[0] = 1.0;
    w[1] = cos45;
    if (length >= 4) {
        w[2] = 0.5 / portableCosine(2 * delta);
        w[3] = 0.5 / portableCosine((2 * delta) * 3);
        for (int32_t t = 1; t < length / 4; ++t) {
            const double angle = (4 * t) * delta;
            w[4 * t] = portableCosine(angle);
            w[4 * t + 1] = portableSine(angle);
            w[4 * t + 2] = portableCosine(angle * 3);
            w[4 * t + 3] = portableSine(angle * 3);
        }
    }
    const double* previous = w;
    while (length > 2) {
        length /= 2;
        double* current = w + nw - 2 * length;
        current[0] = 1.0;
        current[1] = cos45;
        if (length >= 4) {
            current[2] = 0.5 / previous[4];
            current[3] = 0.5 / previous[6];
            for (int32_t t = 1; t < length / 4; ++t) {
                for (int32_t e = 0; e < 4; ++e) {
                    current[4 * t + e] = previous[8 * t + e];
                }
            }
        }
        previous = current;
    }
}

// c[x] = cos(pi x / 2nc) / 2 and c[nc - x] = sin(pi x / 2nc) / 2.
void buildCosineTable(int32_t nc, int32_t* workArea, double* c) {
    workArea[1] = nc;
    if (nc <= 1) {
        return;
    }
    const int32_t half = nc / 2;
    const double delta = quarterPi() / half;
    c[0] = portableCosine(delta * half);
    c[half] = 0.5 * c[0];
    for (int32_t j = 1; j < half; ++j) {
        c[j] = 0.5 * portableCosine(j * delta);
        c[nc - j] = 0.5 * portableSine(j * delta);
    }
}

// A complex value as two lanes (real, imaginary). Each lane sees exactly the
// operations, in the order, that scalar code would perform, so the results
// have the same bits whether or not the target has vector registers.
using Complex = simd::F64x2;
using Bits = simd::U64x2;

inline Complex load(const double* p) { return simd::load<Complex>(p); }

inline void store(double* p, Complex v) { simd::store(p, v); }

inline Complex splat(double x) { return Complex{x, x}; }

inline Complex swapLanes(Complex v) { return __builtin_shufflevector(v, v, 1, 0); }

// Negations are exact, so flipping a sign bit stands for any "-x" in the
// scalar form: a + (-b) is a - b to the bit.
inline Complex negateHigh(Complex v) { return (Complex)((Bits)v ^ Bits{0, 0x8000000000000000ull}); }

inline Complex negateLow(Complex v) { return (Complex)((Bits)v ^ Bits{0x8000000000000000ull, 0}); }

// v (r, i) times i: (-i, r); times -i: (i, -r).
inline Complex timesMinusI(Complex v) { return negateHigh(swapLanes(v)); }

// z times (wr - i wi), with wiSigned = (wi, -wi).
inline Complex rotate(Complex z, Complex wr, Complex wiSigned) { return z * wr + swapLanes(z) * wiSigned; }

// The fold, (x[j] - x[j-1], -x[j] - x[j-1]) into entries j and j + 1 for
// even j, and (x[0] - x[n-1], x[0] + x[n-1]) into entries 0 and 1.
inline Complex folded(double x, double previous) { return negateHigh(splat(x)) - splat(previous); }

void fold(int32_t n, double* a) {
    const double last = a[n - 1];
    for (int32_t j = n - 2; j >= 2; j -= 2) {
        store(a + j, folded(a[j], a[j - 1]));
    }
    const double first = a[0];
    a[0] = first - last;
    a[1] = first + last;
}

// The fold and the pairwise correction of entries j and n - j in one pass:
// the correction turns the complex FFT of n/2 points into the transform of
// the n real values. Going up from j = 2 the value x[j-1] a pair needs was
// overwritten by the pair before, so it is carried along; the high side
// still finds its inputs in place.
// The pairs from j on, one at a time, then the entries the pass leaves to the
// end; first and last are x[0] and x[n-1] as given.
inline void foldAndCorrectFrom(int32_t j, int32_t kk, double carried, double first, double last, int32_t n,
                               double* a, int32_t nc, const double* c) {
    const int32_t half = n / 2;
    const int32_t ks = 2 * nc / half;
    for (; j < half; j += 2) {
        const int32_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const Complex aj = folded(a[j], carried);
        carried = a[j + 1];
        const Complex ak = folded(a[k], a[k - 1]);
        // (a[j] - a[k], a[j+1] + a[k+1])
        const Complex x = aj + negateLow(ak);
        // (wkr xr + wki xi, wkr xi - wki xr)
        const Complex y = rotate(x, splat(wkr), Complex{wki, -wki});
        store(a + j, aj - y);
        store(a + k, ak + negateHigh(y));
    }
    store(a + half, folded(a[half], carried));
    a[0] = first - last;
    a[1] = first + last;
}

void foldAndCorrect(int32_t n, double* a, int32_t nc, const double* c) {
    foldAndCorrectFrom(2, 0, a[1], a[0], a[n - 1], n, a, nc, c);
}

// The part every radix-4 butterfly shares, on complex values (one or two per
// register) at a, b, c and d: a and b take a + c and b + d; x1 is a - c and
// x3i is b - d with real and imaginary parts swapped. Lanes go by reference
// so that both paths use this one body.
template <class V>
LUMENWICK_LANES void butterflySums(double* a, double* b, const double* c, const double* d, V& x1, V& x3i) {
    V va;
    V vb;
    V vc;
    V vd;
    simd::loadInto(va, a);
    simd::loadInto(vb, b);
    simd::loadInto(vc, c);
    simd::loadInto(vd, d);
    x1 = va - vc;
    x3i = vb - vd;
    simd::swapNeighbours(x3i);
    simd::store(a, va + vc);
    simd::store(b, vb + vd);
}

// One position of a split-radix stage: a, b, c, d are complex values a
// quarter of the block apart (quarter = that distance in doubles); the last
// two outputs are rotated by w1 and w3 (each a pair from rotate()).
inline void stageButterfly(double* a, int32_t quarter, Complex w1r, Complex w1i, Complex w3r, Complex w3i) {
    double* b = a + quarter;
    double* c = b + quarter;
    double* d = c + quarter;
    Complex x1;
    Complex x3i;
    butterflySums(a, b, c, d, x1, x3i);
    store(c, rotate(x1 + negateHigh(x3i), w1r, w1i));
    store(d, rotate(x1 + negateLow(x3i), w3r, w3i));
}

// The factors of group (cos t, sin t, cos 3t, sin 3t) for a position and its
// mirror, whose angle is pi/2 - t.
inline void stagePair(double* a, int32_t quarter, int32_t q, int32_t positions, Complex g1, Complex g3) {
    const double cr = g1[0];
    const double sr = g1[1];
    const double c3 = g3[0];
    const double s3 = g3[1];
    stageButterfly(a + 2 * q, quarter, splat(cr), Complex{sr, -sr}, splat(c3), Complex{s3, -s3});
    stageButterfly(a + 2 * (positions - q), quarter, splat(sr), Complex{cr, -cr}, splat(-s3), Complex{-c3, c3});
}

// The positions q = 0 and q = Q/2, whose factors are 1 and e^(-i pi/4).
inline void stageEnds(double* a, int32_t quarter, double cos45) {
    Complex x1;
    Complex x3i;
    {
        double* b = a + quarter;
        double* c = b + quarter;
        double* d = c + quarter;
        butterflySums(a, b, c, d, x1, x3i);
        store(c, x1 + negateHigh(x3i));
        store(d, x1 + negateLow(x3i));
    }
    double* a2 = a + quarter / 2;
    double* b = a2 + quarter;
    double* c = b + quarter;
    double* d = c + quarter;
    butterflySums(a2, b, c, d, x1, x3i);
    const Complex y1 = x1 + negateHigh(x3i);
    const Complex y3 = x1 + negateLow(x3i);
    // cos45 (y1r + y1i, y1i - y1r) and cos45 (y3i - y3r, -y3r - y3i)
    store(c, splat(cos45) * (y1 + timesMinusI(y1)));
    store(d, splat(cos45) * (timesMinusI(y3) - y3));
}

// The stage on a block of s doubles with its own sub-table (length s/4).
void splitRadixStage(int32_t s, double* a, const double* w) {
    const int32_t quarter = s / 4;
    const int32_t positions = s / 8;
    stageEnds(a, quarter, w[1]);
    for (int32_t q = 1; q < positions / 2; ++q) {
        stagePair(a, quarter, q, positions, load(w + 4 * q), load(w + 4 * q + 2));
    }
}

// The stage on the whole array when the tables were built for exactly this
// size: the block's own sub-table would not fit, so the odd positions take
// the midpoint of the neighbouring groups of the sub-table one size down.
// Each odd position and the even one after it go through the path's
// Positions::oddAndEven.
template <class Positions>
LUMENWICK_LANES void rootStageWith(int32_t s, double* a, const double* w) {
    const int32_t quarter = s / 4;
    const int32_t positions = s / 8;
    const double cos45 = w[1];
    const Complex mid1 = splat(w[2]);
    const Complex mid3 = splat(w[3]);
    stageEnds(a, quarter, cos45);
    const int32_t groups = positions / 4;
    Complex p1 = {1.0, 0.0};
    Complex p3 = {1.0, 0.0};
    for (int32_t t = 1; t < groups; ++t) {
        const Complex g1 = load(w + 4 * t);
        const Complex g3 = load(w + 4 * t + 2);
        Positions::oddAndEven(a, quarter, 2 * t - 1, positions, (p1 + g1) * mid1, (p3 + g3) * mid3, g1, g3);
        p1 = g1;
        p3 = g3;
    }
    const Complex g1 = {cos45, cos45};
    const Complex g3 = {-cos45, cos45};
    stagePair(a, quarter, 2 * groups - 1, positions, (p1 + g1) * mid1, (p3 + g3) * mid3);
}

struct OnePosition {
    static void oddAndEven(double* a, int32_t quarter, int32_t q, int32_t positions, Complex m1, Complex m3,
                           Complex g1, Complex g3) {
        stagePair(a, quarter, q, positions, m1, m3);
        stagePair(a, quarter, q + 1, positions, g1, g3);
    }
};

void splitRadixRootStage(int32_t s, double* a, const double* w) { rootStageWith<OnePosition>(s, a, w); }

// Radix-2 decimation in frequency on 16 complex values.
void radix2Step16(double* a, double cos45, double cos1, double sin1) {
    Complex d[8];
    for (int32_t q = 0; q < 8; ++q) {
        const Complex u = load(a + 2 * q);
        const Complex v = load(a + 2 * q + 16);
        d[q] = u - v;
        store(a + 2 * q, u + v);
    }
    double* v = a + 16;
    const Complex c45 = splat(cos45);
    store(v, d[0]);
    store(v + 2, rotate(d[1], splat(cos1), Complex{sin1, -sin1}));
    store(v + 4, c45 * (d[2] + timesMinusI(d[2])));
    store(v + 6, rotate(d[3], splat(sin1), Complex{cos1, -cos1}));
    store(v + 8, timesMinusI(d[4]));
    store(v + 10, rotate(d[5], splat(-sin1), Complex{cos1, -cos1}));
    store(v + 12, c45 * (timesMinusI(d[6]) - d[6]));
    store(v + 14, rotate(d[7], splat(-cos1), Complex{sin1, -sin1}));
}

// 8-point DFT in bit-reversed order, from the 4-point DFTs of the even and
// the odd values.
void dft8(double* a, double cos45) {
    const Complex z0 = load(a);
    const Complex z1 = load(a + 2);
    const Complex z2 = load(a + 4);
    const Complex z3 = load(a + 6);
    const Complex z4 = load(a + 8);
    const Complex z5 = load(a + 10);
    const Complex z6 = load(a + 12);
    const Complex z7 = load(a + 14);
    const Complex e0 = z0 + z4;
    const Complex e1 = z0 - z4;
    const Complex e2 = z2 + z6;
    const Complex e3i = swapLanes(z2 - z6);
    const Complex o0 = z1 + z5;
    const Complex o1 = z1 - z5;
    const Complex o2 = z3 + z7;
    const Complex o3i = swapLanes(z3 - z7);
    const Complex E0 = e0 + e2;
    const Complex E2 = e0 - e2;
    const Complex E1 = e1 + negateHigh(e3i);
    const Complex E3 = e1 + negateLow(e3i);
    // The odd 4-point DFT times e^(-i pi k / 4).
    const Complex c45 = splat(cos45);
    const Complex O0 = o0 + o2;
    const Complex O2 = timesMinusI(o0 - o2);
    const Complex t1 = o1 + negateHigh(o3i);
    const Complex O1 = c45 * (t1 + timesMinusI(t1));
    const Complex t3 = o1 + negateLow(o3i);
    const Complex O3 = c45 * (timesMinusI(t3) - t3);
    store(a, E0 + O0);
    store(a + 2, E0 - O0);
    store(a + 4, E2 + O2);
    store(a + 6, E2 - O2);
    store(a + 8, E1 + O1);
    store(a + 10, E1 - O1);
    store(a + 12, E3 + O3);
    store(a + 14, E3 - O3);
}

// The last two levels of a block of 16 or more doubles: a radix-2 step on
// every 32-double block of the decomposition, then an 8-point DFT on every
// 16-double block, on the radix-2 and DFT kernels of one path.
template <class Kernels>
LUMENWICK_LANES void leafPassWith(int32_t s, double* a, const double* w) {
    const double cos45 = w[1];
    if (s >= 32) {
        const double sin1 = w[1] * w[2];
        const double cos1 = sin1 + w[2];
        for (int32_t l = 32; l <= s; l *= 4) {
            for (int32_t j = l - 32; j < s; j += 2 * l) {
                Kernels::step(a + j, cos45, cos1, sin1);
            }
        }
    }
    for (int32_t j = 0; j < s; j += 16) {
        Kernels::dft(a + j, cos45);
    }
}

// 4-point DFT (s = 8, bit-reversed order) or 2-point DFT (s = 4).
void shortBlockKernel(int32_t s, double* a) {
    if (s == 8) {
        const Complex z0 = load(a);
        const Complex z1 = load(a + 2);
        const Complex z2 = load(a + 4);
        const Complex z3 = load(a + 6);
        const Complex x0 = z0 + z2;
        const Complex x1 = z0 - z2;
        const Complex x2 = z1 + z3;
        const Complex x3i = swapLanes(z1 - z3);
        store(a, x0 + x2);
        store(a + 2, x0 - x2);
        store(a + 4, x1 + negateHigh(x3i));
        store(a + 6, x1 + negateLow(x3i));
    } else if (s == 4) {
        const Complex z0 = load(a);
        const Complex z1 = load(a + 2);
        store(a, z0 + z1);
        store(a + 2, z0 - z1);
    }
}

inline void swapComplex(double* a, int32_t u, int32_t v) {
    const double r = a[u];
    const double i = a[u + 1];
    a[u] = a[v];
    a[u + 1] = a[v + 1];
    a[v] = r;
    a[v + 1] = i;
}

// Bit-reversal permutation of the n/2 complex values, built from a short
// table of reversed offsets in the scratch part of the work area.
void bitReversePermute(int32_t n, int32_t* p, double* a) {
    p[0] = 0;
    int32_t l = n;
    int32_t m = 1;
    while (8 * m < l) {
        l /= 2;
        for (int32_t j = 0; j < m; ++j) {
            p[m + j] = p[j] + l;
        }
        m *= 2;
    }
    const int32_t m2 = 2 * m;
    if (8 * m == l) {
        for (int32_t k = 0; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) {
                const int32_t j1 = 2 * j + p[k];
                const int32_t k1 = 2 * k + p[j];
                swapComplex(a, j1, k1);
                swapComplex(a, j1 + m2, k1 + 2 * m2);
                swapComplex(a, j1 + 2 * m2, k1 + m2);
                swapComplex(a, j1 + 3 * m2, k1 + 3 * m2);
            }
            const int32_t j1 = 2 * k + m2 + p[k];
            swapComplex(a, j1, j1 + m2);
        }
    } else {
        for (int32_t k = 1; k < m; ++k) {
            for (int32_t j = 0; j < k; ++j) {
                const int32_t j1 = 2 * j + p[k];
                const int32_t k1 = 2 * k + p[j];
                swapComplex(a, j1, k1);
                swapComplex(a, j1 + m2, k1 + m2);
            }
        }
    }
}

// The pairs from j on, one at a time, then the middle entry.
inline void cosineRotationFrom(int32_t j, int32_t n, double* a, int32_t nc, const double* c) {
    const int32_t half = n / 2;
    const int32_t ks = nc / n;
    for (; j < half; ++j) {
        const int32_t k = n - j;
        const int32_t kk = j * ks;
        const double wkr = c[kk] - c[nc - kk];
        const double wki = c[kk] + c[nc - kk];
        const double xr = wki * a[k] - wkr * a[j];
        a[k] = wkr * a[k] + wki * a[j];
        a[j] = xr;
    }
    a[half] *= c[0];
}

// Pairs j and n - j rotated by pi j / 2n into the sine coefficients; as many
// neighbouring j at a time as V has lanes, the high side read and written in
// reverse. Lanes go by reference so that one body serves both paths.
template <class V>
LUMENWICK_LANES void cosineRotationBy(int32_t n, double* a, int32_t nc, const double* c) {
    constexpr int32_t kLanes = simd::kLanes<V>;
    const int32_t half = n / 2;
    const int32_t ks = nc / n;
    int32_t j = 1;
    for (; j + (kLanes - 1) < half; j += kLanes) {
        const int32_t k = n - j;
        const int32_t kk = j * ks;
        V cosines;
        V sines;
        simd::gatherInto(cosines, c + kk, ks);
        simd::gatherInto(sines, c + nc - kk, -ks);
        const V wkr = cosines - sines;
        const V wki = cosines + sines;
        V aj;
        V ak;
        simd::loadInto(aj, a + j);
        simd::loadInto(ak, a + k - (kLanes - 1));
        simd::reverseLanes(ak);
        const V low = wki * ak - wkr * aj;
        V high = wkr * ak + wki * aj;
        simd::reverseLanes(high);
        simd::store(a + j, low);
        simd::store(a + k - (kLanes - 1), high);
    }
    cosineRotationFrom(j, n, a, nc, c);
}

void cosineRotation(int32_t n, double* a, int32_t nc, const double* c) { cosineRotationBy<Complex>(n, a, nc, c); }

struct NarrowLeaf {
    static void step(double* a, double cos45, double cos1, double sin1) { radix2Step16(a, cos45, cos1, sin1); }
    static void dft(double* a, double cos45) { dft8(a, cos45); }
};

void leafPass(int32_t s, double* a, const double* w) { leafPassWith<NarrowLeaf>(s, a, w); }

#ifdef LUMENWICK_USE_AVX

// The kernels again, two complex values at a time in 256-bit registers where
// the processor has them. Lane by lane these are the same operations as the
// 128-bit kernels above, so both paths give the same bits.
using Pair = simd::F64x4;
using PairBits = simd::U64x4;

LUMENWICK_TARGET_AVX inline Pair loadPair(const double* p) { return simd::load<Pair>(p); }

LUMENWICK_TARGET_AVX inline void storePair(double* p, Pair v) { simd::store(p, v); }

LUMENWICK_TARGET_AVX inline Pair swapPairLanes(Pair v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }

LUMENWICK_TARGET_AVX inline Pair negatePairHigh(Pair v) {
    return (Pair)((PairBits)v ^ PairBits{0, 0x8000000000000000ull, 0, 0x8000000000000000ull});
}

LUMENWICK_TARGET_AVX inline Pair negatePairLow(Pair v) {
    return (Pair)((PairBits)v ^ PairBits{0x8000000000000000ull, 0, 0x8000000000000000ull, 0});
}

LUMENWICK_TARGET_AVX inline Pair negatePair(Pair v) {
    return (Pair)((PairBits)v ^ PairBits{0x8000000000000000ull, 0x8000000000000000ull, 0x8000000000000000ull,
                                          0x8000000000000000ull});
}

LUMENWICK_TARGET_AVX inline Pair rotatePair(Pair z, Pair wr, Pair wiSigned) {
    return z * wr + swapPairLanes(z) * wiSigned;
}

LUMENWICK_TARGET_AVX inline void stageButterflyPair(double* a, int32_t quarter, Pair w1r, Pair w1i, Pair w3r,
                                                       Pair w3i) {
    double* b = a + quarter;
    double* c = b + quarter;
    double* d = c + quarter;
    Pair x1;
    Pair x3i;
    butterflySums(a, b, c, d, x1, x3i);
    storePair(c, rotatePair(x1 + negatePairHigh(x3i), w1r, w1i));
    storePair(d, rotatePair(x1 + negatePairLow(x3i), w3r, w3i));
}

// Positions q and q + 1 with the groups (cos, sin) in g1 and (cos 3, sin 3)
// in g3, each holding q's pair then q + 1's; then the mirrors Q - q - 1 and
// Q - q, which come in the opposite order: h1 and h3 hold q + 1's pair first.
LUMENWICK_TARGET_AVX inline void stagePositionPair(double* a, int32_t quarter, int32_t q, int32_t positions, Pair g1,
                                                      Pair g3, Pair h1, Pair h3) {
    stageButterflyPair(a + 2 * q, quarter, __builtin_shufflevector(g1, g1, 0, 0, 2, 2),
                       negatePairHigh(__builtin_shufflevector(g1, g1, 1, 1, 3, 3)),
                       __builtin_shufflevector(g3, g3, 0, 0, 2, 2),
                       negatePairHigh(__builtin_shufflevector(g3, g3, 1, 1, 3, 3)));
    stageButterflyPair(a + 2 * (positions - q - 1), quarter, __builtin_shufflevector(h1, h1, 1, 1, 3, 3),
                       negatePairHigh(__builtin_shufflevector(h1, h1, 0, 0, 2, 2)),
                       negatePair(__builtin_shufflevector(h3, h3, 1, 1, 3, 3)),
                       negatePairLow(__builtin_shufflevector(h3, h3, 0, 0, 2, 2)));
}

LUMENWICK_TARGET_AVX inline Pair joined(Complex low, Complex high) {
    return Pair{low[0], low[1], high[0], high[1]};
}

LUMENWICK_TARGET_AVX void splitRadixStageWide(int32_t s, double* a, const double* w) {
    const int32_t quarter = s / 4;
    const int32_t positions = s / 8;
    stageEnds(a, quarter, w[1]);
    int32_t q = 1;
    for (; q + 1 < positions / 2; q += 2) {
        const Pair groupQ = loadPair(w + 4 * q);
        const Pair groupNext = loadPair(w + 4 * q + 4);
        stagePositionPair(a, quarter, q, positions, __builtin_shufflevector(groupQ, groupNext, 0, 1, 4, 5),
                          __builtin_shufflevector(groupQ, groupNext, 2, 3, 6, 7),
                          __builtin_shufflevector(groupNext, groupQ, 0, 1, 4, 5),
                          __builtin_shufflevector(groupNext, groupQ, 2, 3, 6, 7));
    }
    for (; q < positions / 2; ++q) {
        stagePair(a, quarter, q, positions, load(w + 4 * q), load(w + 4 * q + 2));
    }
}

struct TwoPositions {
    LUMENWICK_TARGET_AVX static void oddAndEven(double* a, int32_t quarter, int32_t q, int32_t positions,
                                                Complex m1, Complex m3, Complex g1, Complex g3) {
        stagePositionPair(a, quarter, q, positions, joined(m1, g1), joined(m3, g3), joined(g1, m1), joined(g3, m3));
    }
};

LUMENWICK_TARGET_AVX void splitRadixRootStageWide(int32_t s, double* a, const double* w) {
    rootStageWith<TwoPositions>(s, a, w);
}

// Keeps the low complex value of `kept` and the high one of `changed`.
LUMENWICK_TARGET_AVX inline Pair highFrom(Pair kept, Pair changed) {
    return __builtin_shufflevector(kept, changed, 0, 1, 6, 7);
}

LUMENWICK_TARGET_AVX inline Pair timesMinusIPair(Pair v) { return negatePairHigh(swapPairLanes(v)); }

// (e, o) to (e + o, e - o).
LUMENWICK_TARGET_AVX inline Pair sumAndDifference(Pair v) {
    const Pair low = __builtin_shufflevector(v, v, 0, 1, 0, 1);
    const Pair high = __builtin_shufflevector(v, v, 2, 3, 2, 3);
    return low + (Pair)((PairBits)high ^ PairBits{0, 0, 0x8000000000000000ull, 0x8000000000000000ull});
}

LUMENWICK_TARGET_AVX inline Pair splatPair(double x) { return Pair{x, x, x, x}; }

LUMENWICK_TARGET_AVX void radix2Step16Wide(double* a, double cos45, double cos1, double sin1) {
    Pair d[4];
    for (int32_t q = 0; q < 4; ++q) {
        const Pair u = loadPair(a + 4 * q);
        const Pair v = loadPair(a + 4 * q + 16);
        d[q] = u - v;
        storePair(a + 4 * q, u + v);
    }
    double* v = a + 16;
    const Pair c45 = splatPair(cos45);
    storePair(v, highFrom(d[0], rotatePair(d[0], splatPair(cos1), Pair{sin1, -sin1, sin1, -sin1})));
    storePair(v + 4, highFrom(c45 * (d[1] + timesMinusIPair(d[1])),
                              rotatePair(d[1], splatPair(sin1), Pair{cos1, -cos1, cos1, -cos1})));
    storePair(v + 8, highFrom(timesMinusIPair(d[2]), rotatePair(d[2], splatPair(-sin1), Pair{cos1, -cos1, cos1, -cos1})));
    storePair(v + 12, highFrom(c45 * (timesMinusIPair(d[3]) - d[3]),
                               rotatePair(d[3], splatPair(-cos1), Pair{sin1, -sin1, sin1, -sin1})));
}

// The 8-point DFT with the even values in the low and the odd values in the
// high half of each register.
LUMENWICK_TARGET_AVX void dft8Wide(double* a, double cos45) {
    const Pair z01 = loadPair(a);
    const Pair z23 = loadPair(a + 4);
    const Pair z45 = loadPair(a + 8);
    const Pair z67 = loadPair(a + 12);
    const Pair s01 = z01 + z45;  // (e0, o0)
    const Pair d01 = z01 - z45;  // (e1, o1)
    const Pair s23 = z23 + z67;  // (e2, o2)
    const Pair d23i = swapPairLanes(z23 - z67);
    const Pair c45 = splatPair(cos45);
    const Pair first = s01 + s23;                                           // (E0, O0)
    const Pair difference = s01 - s23;                                      // (E2, o0 - o2)
    const Pair second = highFrom(difference, timesMinusIPair(difference));  // (E2, O2)
    const Pair t1 = d01 + negatePairHigh(d23i);                             // (E1, t1)
    const Pair third = highFrom(t1, c45 * (t1 + timesMinusIPair(t1)));
    const Pair t3 = d01 + negatePairLow(d23i);  // (E3, t3)
    const Pair fourth = highFrom(t3, c45 * (timesMinusIPair(t3) - t3));
    storePair(a, sumAndDifference(first));
    storePair(a + 4, sumAndDifference(second));
    storePair(a + 8, sumAndDifference(third));
    storePair(a + 12, sumAndDifference(fourth));
}

struct WideLeaf {
    LUMENWICK_TARGET_AVX static void step(double* a, double cos45, double cos1, double sin1) {
        radix2Step16Wide(a, cos45, cos1, sin1);
    }
    LUMENWICK_TARGET_AVX static void dft(double* a, double cos45) { dft8Wide(a, cos45); }
};

LUMENWICK_TARGET_AVX void leafPassWide(int32_t s, double* a, const double* w) { leafPassWith<WideLeaf>(s, a, w); }

// Exchanges the two complex values of a register.
LUMENWICK_TARGET_AVX inline Pair swapHalves(Pair v) { return __builtin_shufflevector(v, v, 2, 3, 0, 1); }

// foldAndCorrect for the pairs j, j + 2 and their partners n - j, n - j - 2.
LUMENWICK_TARGET_AVX void foldAndCorrectWide(int32_t n, double* a, int32_t nc, const double* c) {
    const int32_t half = n / 2;
    const int32_t ks = 2 * nc / half;
    const double first = a[0];
    const double last = a[n - 1];
    double carried = a[1];
    int32_t kk = 0;
    int32_t j = 2;
    for (; j + 2 < half; j += 4) {
        const int32_t k = n - j;
        const double wkr0 = 0.5 - c[nc - kk - ks];
        const double wkr1 = 0.5 - c[nc - kk - 2 * ks];
        const double wki0 = c[kk + ks];
        const double wki1 = c[kk + 2 * ks];
        kk += 2 * ks;
        // x[j] .. x[j+3] and x[k-3] .. x[k], all still as given.
        const Pair low = loadPair(a + j);
        const Pair high = loadPair(a + k - 3);
        const Pair lowPrevious = Pair{carried, carried, low[1], low[1]};
        carried = low[3];
        const Pair aj = negatePairHigh(__builtin_shufflevector(low, low, 0, 0, 2, 2)) - lowPrevious;
        // Entries k then k - 2, as the partners of j and j + 2.
        const Pair ak = negatePairHigh(__builtin_shufflevector(high, high, 3, 3, 1, 1)) -
                        __builtin_shufflevector(high, high, 2, 2, 0, 0);
        const Pair x = aj + negatePairLow(ak);
        const Pair y = rotatePair(x, Pair{wkr0, wkr0, wkr1, wkr1}, Pair{wki0, -wki0, wki1, -wki1});
        storePair(a + j, aj - y);
        storePair(a + k - 2, swapHalves(ak + negatePairHigh(y)));
    }
    foldAndCorrectFrom(j, kk, carried, first, last, n, a, nc, c);
}

LUMENWICK_TARGET_AVX void cosineRotationWide(int32_t n, double* a, int32_t nc, const double* c) {
    cosineRotationBy<Pair>(n, a, nc, c);
}

#endif

// The kernels of one path; a call runs entirely on one of them.
struct NarrowKernels {
    static void stage(int32_t s, double* a, const double* w) { splitRadixStage(s, a, w); }
    static void root(int32_t s, double* a, const double* w) { splitRadixRootStage(s, a, w); }
    static void leaf(int32_t s, double* a, const double* w) { leafPass(s, a, w); }
    static void correct(int32_t n, double* a, int32_t nc, const double* c) { foldAndCorrect(n, a, nc, c); }
    static void rotate(int32_t n, double* a, int32_t nc, const double* c) { cosineRotation(n, a, nc, c); }
};

#ifdef LUMENWICK_USE_AVX
struct WideKernels {
    static void stage(int32_t s, double* a, const double* w) { splitRadixStageWide(s, a, w); }
    static void root(int32_t s, double* a, const double* w) { splitRadixRootStageWide(s, a, w); }
    static void leaf(int32_t s, double* a, const double* w) { leafPassWide(s, a, w); }
    static void correct(int32_t n, double* a, int32_t nc, const double* c) { foldAndCorrectWide(n, a, nc, c); }
    static void rotate(int32_t n, double* a, int32_t nc, const double* c) { cosineRotationWide(n, a, nc, c); }
};
#endif

template <class Kernels>
void stageOnBlock(int32_t s, double* a, int32_t nw, const double* w) {
    if (s / 2 > nw) {
        Kernels::root(s, a, w);
    } else {
        Kernels::stage(s, a, w + nw - s / 2);
    }
}

// Blocks above 512 doubles are split depth first so that each part works in
// cache; smaller ones go breadth first, one stage over the whole extent.
template <class Kernels>
void complexTransformWith(int32_t s, double* a, int32_t nw, const double* w) {
    while (s > 512) {
        stageOnBlock<Kernels>(s, a, nw, w);
        complexTransformWith<Kernels>(s / 2, a, nw, w);
        complexTransformWith<Kernels>(s / 4, a + s / 2, nw, w);
        a += 3 * s / 4;
        s /= 4;
    }
    if (s <= 8) {
        shortBlockKernel(s, a);
        return;
    }
    if (s <= 32) {
        Kernels::leaf(s, a, w + nw - s / 4);
        return;
    }
    stageOnBlock<Kernels>(s, a, nw, w);
    if (s / 2 > 32) {
        Kernels::stage(s / 2, a, w + nw - s / 4);
    }
    for (int32_t k = s / 4; k > 32; k /= 2) {
        for (int32_t l = k; l <= s; l *= 4) {
            for (int32_t j = l - k; j < s; j += 2 * l) {
                Kernels::stage(k, a + j, w + nw - k / 2);
            }
        }
    }
    Kernels::leaf(s, a, w + nw - 8);
}

// Sizes above 4: every step on one path's kernels.
template <class Kernels>
void transformWith(int32_t n, double* a, int32_t* workArea, const double* table) {
    const int32_t nw = workArea[0];
    const int32_t nc = workArea[1];
    const double* c = table + nw;
    Kernels::correct(n, a, nc, c);
    complexTransformWith<Kernels>(n, a, nw, table);
    bitReversePermute(n, workArea + 2, a);
    Kernels::rotate(n, a, nc, c);
}

}  // namespace

void sineTransform(int32_t n, int32_t direction, double* data, int32_t* workArea, double* table) {
    // Only the forward transform is defined; anything else leaves all three
    // arrays as they are.
    if (direction >= 0) {
        return;
    }
    if (n > 4 * workArea[0]) {
        buildTwiddleTable(n / 4, workArea, table);
    }
    const int32_t nw = workArea[0];
    if (n > workArea[1]) {
        buildCosineTable(n, workArea, table + nw);
    }
    if (n > 4) {
#ifdef LUMENWICK_USE_AVX
        if (simd::cpuHas(simd::InstructionSet::avx)) {
            transformWith<WideKernels>(n, data, workArea, table);
            return;
        }
#endif
        transformWith<NarrowKernels>(n, data, workArea, table);
        return;
    }
    const double* c = table + nw;
    fold(n, data);
    if (n == 4) {
        shortBlockKernel(4, data);
    }
    cosineRotation(n, data, workArea[1], c);
}
