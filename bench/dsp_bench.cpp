// sineTransform at n = 2048 side by side with FFTW's DST-II and with the
// O(n^2) definition on the same input, and the whole analyser update; a
// summary of ns per call and the ratios follows the usual report.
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
BENCHMARK(BM_SineTransform);

void BM_FftwRodft10(benchmark::State& state) {
    static FftwTransform fftw;
    for (auto _ : state) {
        fftw.run();
        benchmark::DoNotOptimize(fftw.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftwRodft10);

void BM_Definition(benchmark::State& state) {
    static DefinitionTransform direct;
    for (auto _ : state) {
        direct.run();
        benchmark::DoNotOptimize(direct.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Definition);

// A 1000 Hz tone over a quiet noise floor, so that the logarithms and the
// fall-off branches all run.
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
BENCHMARK(BM_SpectrumUpdate);

// Keeps the console report and remembers ns per call for the summary: the
// fastest repetition of each (the least disturbed by other load), or the
// median when only aggregates are reported.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // With only aggregates reported, the median stands in.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) {
                continue;
            }
            const double ns = run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            auto it = nanoseconds.find(name);
            if (it == nanoseconds.end() || ns < it->second) {
                nanoseconds[name] = ns;
            }
        }
    }
};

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ns = [&](const char* name) {
        auto it = reporter.nanoseconds.find(name);
        return it == reporter.nanoseconds.end() ? 0.0 : it->second;
    };
    const double own = ns("BM_SineTransform");
    const double fftw = ns("BM_FftwRodft10");
    const double direct = ns("BM_Definition");
    const double update = ns("BM_SpectrumUpdate");
    std::printf("\nn = %d, CPU ns per call (fastest repetition)\n", kN);
    std::printf("  %-34s %12.1f\n", "sineTransform", own);
    std::printf("  %-34s %12.1f\n", "FFTW RODFT10 (FFTW_MEASURE)", fftw);
    std::printf("  %-34s %12.1f\n", "O(n^2) definition", direct);
    std::printf("  %-34s %12.1f\n", "spectrumUpdate", update);
    if (own > 0) {
        if (fftw > 0) {
            std::printf("  %-34s %12.3f   (target <= 1.0)\n", "sineTransform / FFTW", own / fftw);
        }
        if (direct > 0) {
            std::printf("  %-34s %12.5f\n", "sineTransform / definition", own / direct);
        }
        if (update > 0) {
            std::printf("  %-34s %12.3f   (target < 3.0)\n", "spectrumUpdate / sineTransform", update / own);
        }
    }
    std::printf("  %-34s %12.3e\n", "max |2 y - FFTW| on the same input", agreement());
    return 0;
}
