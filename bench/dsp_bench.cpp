// sineTransform at n = 2048 side by side with FFTW's DST-II and with the
// O(n^2) definition on the same input, and the whole analyser update on a
// spectrum that moves as sound comes in; a summary of ns per call (median
// and range over the repetitions) and the ratios of the medians follows the
// usual report.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/sine_transform.h"
#include "audio/spectrum_bars.h"
#include "bench/repetitions.h"
#include "image/dib_image.h"

namespace {

constexpr int32_t kN = 2048;

std::vector<double> randomBlock(uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::vector<double> x(kN);
    for (double& v : x) {
        v = std::ldexp(static_cast<double>(engine() >> 11), -52) - 1.0;
    }
    return x;
}

const std::vector<double>& input() {
    static const std::vector<double> x = randomBlock(42);
    return x;
}

struct OwnTransform {
    int32_t workArea[66] = {};
    double table[2560] = {};
    double data[kN];
    OwnTransform() { run(); }  // builds the tables outside the timing
    void run() {
        std::memcpy(data, input().data(), sizeof data);
        sineTransform(kN, -1, data, workArea, table);
    }
};

// FFTW's RODFT10 gives 2 sum x[j] sin(pi (j + 1/2)(k + 1) / n) at k.
struct FftwTransform {
    double* in;
    double* out;
    fftw_plan plan;
    FftwTransform() {
        in = fftw_alloc_real(kN);
        out = fftw_alloc_real(kN);
        plan = fftw_plan_r2r_1d(kN, in, out, FFTW_RODFT10, FFTW_MEASURE);
        run();
    }
    ~FftwTransform() {
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
    void run() {
        std::memcpy(in, input().data(), kN * sizeof(double));
        fftw_execute(plan);
    }
};

// The textbook sum, with its sines looked up rather than evaluated.
struct DefinitionTransform {
    std::vector<double> sine;
    double data[kN];
    double out[kN];
    DefinitionTransform() : sine(4 * kN) {
        for (int32_t r = 0; r < 4 * kN; ++r) {
            sine[static_cast<size_t>(r)] = std::sin(std::numbers::pi * r / (2 * kN));
        }
    }
    void run() {
        std::memcpy(data, input().data(), sizeof data);
        for (int32_t k = 0; k < kN; ++k) {
            const int32_t kk = (k == 0) ? kN : k;
            double sum = 0.0;
            int32_t r = kk;
            for (int32_t j = 0; j < kN; ++j) {
                sum += data[j] * sine[static_cast<size_t>(r)];
                r = (r + 2 * kk) & (4 * kN - 1);
            }
            out[k] = sum;
        }
    }
};

void BM_SineTransform(benchmark::State& state) {
    static OwnTransform own;
    for (auto _ : state) {
        own.run();
        benchmark::DoNotOptimize(own.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SineTransform)->Apply([](benchmark::internal::Benchmark* b) { bench::withRange(b); });

void BM_FftwRodft10(benchmark::State& state) {
    static FftwTransform fftw;
    for (auto _ : state) {
        fftw.run();
        benchmark::DoNotOptimize(fftw.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftwRodft10)->Apply([](benchmark::internal::Benchmark* b) { bench::withRange(b); });

void BM_Definition(benchmark::State& state) {
    static DefinitionTransform direct;
    for (auto _ : state) {
        direct.run();
        benchmark::DoNotOptimize(direct.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Definition)->Apply([](benchmark::internal::Benchmark* b) { bench::withRange(b); });

// The same block analysed again and again: a 1000 Hz tone over a quiet
// noise floor, so that the logarithms and the fall-off branches all run.
void BM_SpectrumUpdate(benchmark::State& state) {
    static SpectrumBars bars;
    std::vector<int16_t> history(8192);
    std::mt19937 engine(7);
    for (size_t i = 0; i < history.size(); ++i) {
        const double tone = 3000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 22050);
        history[i] = static_cast<int16_t>(std::lround(tone) + static_cast<int>(engine() % 64) - 32);
    }
    DibImage mask;
    mask.create(320, 240);
    mask.clear();
    spectrumPrepare(bars);
    spectrumResetLevels(bars);
    spectrumUpdate(bars, history.data(), mask);
    for (auto _ : state) {
        spectrumUpdate(bars, history.data(), mask);
        benchmark::DoNotOptimize(mask.pixels());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectrumUpdate)->Apply([](benchmark::internal::Benchmark* b) { bench::withRange(b); });

// As the program sees it: every call the history has slid by one 1024-sample
// buffer of a tone that glides and swells over noise, so the bars rise and
// fall from one update to the next. The ring of calls is long enough that
// the wrap back to its start is one jump in many.
constexpr int kSlide = 1024;
constexpr int kSlides = 256;

void BM_SpectrumUpdateMoving(benchmark::State& state) {
    static SpectrumBars bars;
    std::vector<int16_t> signal(8192 + static_cast<size_t>(kSlide) * kSlides);
    std::mt19937 engine(11);
    double phase = 0.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / 22050;
        const double frequency = 400 + 3000 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.7 * t));
        const double loudness = 6000 * (0.55 + 0.45 * std::sin(2 * std::numbers::pi * 1.3 * t));
        phase += 2 * std::numbers::pi * frequency / 22050;
        signal[i] = static_cast<int16_t>(std::lround(loudness * std::sin(phase)) + static_cast<int>(engine() % 512) - 256);
    }
    DibImage mask;
    mask.create(320, 240);
    mask.clear();
    spectrumPrepare(bars);
    spectrumResetLevels(bars);
    spectrumUpdate(bars, signal.data(), mask);
    int slide = 1;
    for (auto _ : state) {
        spectrumUpdate(bars, signal.data() + static_cast<size_t>(kSlide) * slide, mask);
        benchmark::DoNotOptimize(mask.pixels());
        benchmark::ClobberMemory();
        slide = (slide + 1) % kSlides;
    }
}
BENCHMARK(BM_SpectrumUpdateMoving)->Apply([](benchmark::internal::Benchmark* b) { bench::withRange(b); });

// The two fast transforms must agree before their times mean anything.
double agreement() {
    OwnTransform own;
    FftwTransform fftw;
    double worst = 0.0;
    for (int32_t k = 1; k <= kN; ++k) {
        const double ours = own.data[k % kN];
        worst = std::fmax(worst, std::fabs(2 * ours - fftw.out[k - 1]));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    bench::SpreadReporter reporter(true);
    if (!bench::runAll(argc, argv, reporter)) {
        return 1;
    }

    const bench::Spread own = reporter.spread("BM_SineTransform");
    const bench::Spread fftw = reporter.spread("BM_FftwRodft10");
    const bench::Spread direct = reporter.spread("BM_Definition");
    const bench::Spread still = reporter.spread("BM_SpectrumUpdate");
    const bench::Spread moving = reporter.spread("BM_SpectrumUpdateMoving");
    std::printf("\nn = %d, CPU ns per call, median [fastest-slowest repetition]\n", kN);
    auto row = [](const char* what, const bench::Spread& s) {
        if (s.known()) std::printf("  %-40s %32s\n", what, bench::formatSpread(s, 1e9, 1).c_str());
    };
    row("sineTransform", own);
    row("FFTW RODFT10 (FFTW_MEASURE)", fftw);
    row("O(n^2) definition", direct);
    row("spectrumUpdate, the same block again", still);
    row("spectrumUpdate, history sliding 1024", moving);
    if (own.known()) {
        std::printf("ratios of the medians\n");
        if (fftw.known()) {
            std::printf("  %-40s %12.3f   (target <= 1.0)\n", "sineTransform / FFTW", own.median / fftw.median);
        }
        if (direct.known()) {
            std::printf("  %-40s %12.5f\n", "sineTransform / definition", own.median / direct.median);
        }
        if (still.known()) {
            std::printf("  %-40s %12.3f\n", "spectrumUpdate (same block) / transform", still.median / own.median);
        }
        if (moving.known()) {
            std::printf("  %-40s %12.3f   (target < 3.0)\n", "spectrumUpdate (sliding) / transform",
                        moving.median / own.median);
        }
    }
    std::printf("  %-40s %12.3e\n", "max |2 y - FFTW| on the same input", agreement());
    return 0;
}
