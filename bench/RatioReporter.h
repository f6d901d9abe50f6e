#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// One line of the summary: the time of one benchmark divided by the time of another; or, with
// no denominator, the ratio that a paired benchmark measured itself, in its counters "ratio",
// "numerator" and "denominator" (seconds of each side).
struct Ratio
{
    std::string label;
    std::string numerator;
    std::string denominator;
    // the ratio not to exceed; 0 for a ratio that is only reported
    double target;
};

// The console report, followed by the ratios of benchmarks measured in the same run: the ratio
// of the medians of the repetitions, and of their minima, since other work on the machine only
// ever adds time (for a paired benchmark, the median of its own ratio, and the ratio of the
// minima of its sides). Works whether the console shows every repetition or only the aggregates.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<Ratio> ratios);

    void ReportRuns(const std::vector<Run> &reports) override;
    void Finalize() override;

private:
    // "seconds" per iteration and the counters of one run
    using Values = std::map<std::string, double>;

    double statistic(const std::string &benchmark, const std::string &name,
                     const std::string &value) const;
    std::string line(const Ratio &ratio) const;

    // every repetition, by benchmark name
    std::map<std::string, std::vector<Values>> repetitions;
    // each aggregate ("median", "min"), by benchmark name
    std::map<std::string, std::map<std::string, Values>> aggregates;
    std::vector<Ratio> ratios;
};

// Adds the minimum of the repetitions to the aggregates of \a benchmark.
benchmark::internal::Benchmark *withMinimum(benchmark::internal::Benchmark *benchmark);

// Runs the benchmarks selected on the command line and prints the ratios after them.
// Returns the process exit code.
int runBenchmarks(int argc, char **argv, std::vector<Ratio> ratios);
