// A benchmark main that prints, after the usual table, the ratio of the CPU
// times of named pairs of benchmarks run in the same process: ours against
// a peer's, or one size against another.  A benchmark is named by its
// function and arguments ("PileOurs", "Broadphase/bodies:4000/spread:0");
// with repetitions the median of the repetitions is taken (the reported
// median aggregate, or the median of the runs).  A pair with a
// side that did not run (filtered out, or a peer not linked) is left out.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace benchratio {

struct Pair {
    const char* label;
    const char* top;    // the numerator
    const char* bottom; // the denominator
};

class Reporter : public benchmark::ConsoleReporter {
public:
    // Coloured on a terminal, plain into a pipe or file, as the default.
    explicit Reporter(std::vector<Pair> pairs)
        : benchmark::ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None), pairs_(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[name].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
        }
    }

    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        for (const Pair& p : pairs_) {
            const double top = median(p.top), bottom = median(p.bottom);
            if (top > 0.0 && bottom > 0.0) std::printf("ratio %-44s %6.2f\n", p.label, top / bottom);
        }
        std::fflush(stdout);
    }

private:
    double median(const char* name)
    {
        auto reported = medians_.find(name);
        if (reported != medians_.end()) return reported->second;
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return 0.0;
        std::vector<double>& v = found->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    }

    std::vector<Pair> pairs_;
    std::map<std::string, std::vector<double>> seconds_; // CPU seconds per iteration of each run
    std::map<std::string, double> medians_;              // the median aggregates, when reported
};

inline int run(int argc, char** argv, std::vector<Pair> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchratio
