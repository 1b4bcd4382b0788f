// Repetitions for every benchmark and what the closing tables read of them:
// the median with the fastest and slowest repetition beside it, so that a
// figure taken on a loaded machine shows how far it can be trusted.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Repetitions a run makes unless its command line names its own.
inline constexpr int kDefaultRepetitions = 9;

// The command line with the default repetitions added when it has none,
// reported as their aggregates only. The strings live as long as the program.
inline std::vector<char*> withRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=9";
    static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    static_assert(kDefaultRepetitions == 9, "the flag above spells the default out");
    std::vector<char*> args(argv, argv + argc);
    const bool named = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!named) {
        args.push_back(repetitions);
        args.push_back(aggregatesOnly);
    }
    args.push_back(nullptr);
    return args;
}

// The range next to the median and mean the library computes.
inline benchmark::internal::Benchmark* withRange(benchmark::internal::Benchmark* b) {
    return b
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

struct Spread {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
    bool known() const { return median > 0.0; }
};

// Keeps the console report and remembers each benchmark's median, minimum
// and maximum seconds per iteration (real or CPU time). A run of a single
// repetition stands for all three.
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    explicit SpreadReporter(bool cpuTime) : cpuTime_(cpuTime) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) {
                continue;
            }
            const double seconds = (cpuTime_ ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime()) /
                                   benchmark::GetTimeUnitMultiplier(run.time_unit);
            Spread& s = spreads_[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                s = Spread{seconds, seconds, seconds};
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_unit == benchmark::kTime) {
                if (run.aggregate_name == "median") s.median = seconds;
                if (run.aggregate_name == "min") s.low = seconds;
                if (run.aggregate_name == "max") s.high = seconds;
            }
        }
    }

    Spread spread(const std::string& name) const {
        const auto it = spreads_.find(name);
        return it == spreads_.end() ? Spread{} : it->second;
    }
    const std::map<std::string, Spread>& spreads() const { return spreads_; }

private:
    bool cpuTime_;
    std::map<std::string, Spread> spreads_;
};

// Every registered benchmark, with the default repetitions, reported
// through `reporter`; false when the command line has words the library
// does not know.
inline bool runAll(int argc, char** argv, SpreadReporter& reporter) {
    std::vector<char*> args = withRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// "median [low-high]" scaled by `unit`, e.g. 1e9 / pixels for ns per pixel.
inline std::string formatSpread(const Spread& s, double unit, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, s.median * unit, decimals, s.low * unit, decimals,
                  s.high * unit);
    return text;
}

}  // namespace bench
