#include "RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double seconds(const benchmark::BenchmarkReporter::Run &run)
{
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// A time in seconds with a unit that keeps three to four digits.
std::string readable(double seconds)
{
    const char *unit = "s";
    if (seconds < 1e-3) {
        seconds *= 1e6;
        unit = "us";
    } else if (seconds < 1) {
        seconds *= 1e3;
        unit = "ms";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4g %s", seconds, unit);
    return text;
}

} // namespace

RatioReporter::RatioReporter(std::vector<Ratio> ratios)
    : ratios(std::move(ratios))
{}

void RatioReporter::ReportRuns(const std::vector<Run> &reports)
{
    ConsoleReporter::ReportRuns(reports);
    for (const Run &run : reports) {
        const std::string &name = run.run_name.function_name;
        if (run.error_occurred)
            continue;
        if (run.run_type == Run::RT_Iteration)
            repetitions[name].push_back(seconds(run));
        else if (run.aggregate_unit == benchmark::kTime)
            aggregates[name][run.aggregate_name] = seconds(run);
    }
}

// The named aggregate when the run computed it, otherwise the same statistic of the
// repetitions seen; NaN when the benchmark did not run.
double RatioReporter::statistic(const std::string &benchmark, const std::string &name) const
{
    const auto aggregate = aggregates.find(benchmark);
    if (aggregate != aggregates.end() && aggregate->second.count(name))
        return aggregate->second.at(name);
    const auto repeated = repetitions.find(benchmark);
    if (repeated == repetitions.end())
        return std::nan("");
    return name == "min" ? minimum(repeated->second) : median(repeated->second);
}

void RatioReporter::Finalize()
{
    std::ostream &out = GetOutputStream();
    out << "\nRatios (of the medians of the repetitions; of the minima in brackets):\n";
    for (const Ratio &ratio : ratios) {
        const double numerator = statistic(ratio.numerator, "median");
        const double denominator = statistic(ratio.denominator, "median");
        if (std::isnan(numerator) || std::isnan(denominator))
            continue;
        const double medians = numerator / denominator;
        const double minima =
            statistic(ratio.numerator, "min") / statistic(ratio.denominator, "min");
        char target[64] = "";
        if (ratio.target > 0)
            std::snprintf(target, sizeof target, "target <= %.2fx %s", ratio.target,
                          medians <= ratio.target ? "met" : "MISSED");
        char line[256];
        std::snprintf(line, sizeof line, "  %-42s %6.3fx [%6.3fx]  (%s / %s)  %s\n",
                      ratio.label.c_str(), medians, minima, readable(numerator).c_str(),
                      readable(denominator).c_str(), target);
        out << line;
    }
    ConsoleReporter::Finalize();
}

benchmark::internal::Benchmark *withMinimum(benchmark::internal::Benchmark *benchmark)
{
    return benchmark->ComputeStatistics(
        "min", [](const std::vector<double> &values) { return minimum(values); });
}

int runBenchmarks(int argc, char **argv, std::vector<Ratio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
