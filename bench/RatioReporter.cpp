/*
 * Collects results while the console report prints and closes it with ratio lines. ReportRuns
 * files each run under its function name, as a repetition or as a named aggregate; Finalize comes
 * after the last run and has line() fetch its figures through statistic(). NaN marks a missing
 * figure, and line() turns a missing median into an empty string, so a benchmark left out by a
 * filter drops its line without disturbing the others.
 */
#include "RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

namespace {

// Sorts its own copy, so the caller's order stays. The values must not be empty. {9, 1, 4, 2}
// sorts to {1, 2, 4, 9}, middle is 2, and the result is (2 + 4) / 2 = 3.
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

std::map<std::string, double> values(const benchmark::BenchmarkReporter::Run &run)
{
    std::map<std::string, double> values;
    for (const auto &counter : run.counters)
        values[counter.first] = counter.second.value;
    // The adjusted time is in the run's own unit, so the division is what makes runs in different
    // units comparable: 250 us / 1e6 = 0.00025 s.
    values["seconds"] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    return values;
}

// A time in seconds with a unit that keeps three to four digits.
std::string readable(double seconds)
{
    const char *unit = "s";
    // The smaller limit has to be tested first, since 0.0005 is below 1 as well: it reads "500
    // us", while 0.25 reads "250 ms".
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
        // The function name lacks suffixes such as "/iterations:6" that the full run name carries,
        // so it matches the names in a Ratio.
        const std::string &name = run.run_name.function_name;
        if (run.error_occurred)
            continue;
        if (run.run_type == Run::RT_Iteration)
            repetitions[name].push_back(values(run));
        else if (run.aggregate_unit == benchmark::kTime)
            aggregates[name][run.aggregate_name] = values(run);
    }
}

// The named aggregate of \a value when the run computed it, otherwise the same statistic of the
// repetitions seen; NaN when the benchmark did not run or has no such value.
double RatioReporter::statistic(const std::string &benchmark, const std::string &name,
                                const std::string &value) const
{
    const auto aggregate = aggregates.find(benchmark);
    // An aggregate that exists decides the answer: if it lacks the value the result is NaN, and
    // the repetitions are not consulted.
    if (aggregate != aggregates.end() && aggregate->second.count(name))
        return aggregate->second.at(name).count(value) ? aggregate->second.at(name).at(value)
                                                       : std::nan("");
    const auto repeated = repetitions.find(benchmark);
    if (repeated == repetitions.end())
        return std::nan("");
    std::vector<double> seen;
    for (const Values &repetition : repeated->second) {
        if (repetition.count(value))
            seen.push_back(repetition.at(value));
    }
    if (seen.empty())
        return std::nan("");
    // Every name but "min" gets the median, so another statistic would need a branch of its own
    // here.
    return name == "min" ? minimum(seen) : median(seen);
}

// The summary line of \a ratio; empty when a benchmark that it needs did not run.
std::string RatioReporter::line(const Ratio &ratio) const
{
    // A paired benchmark holds both sides in its own counters.
    const bool paired = ratio.denominator.empty();
    const std::string &other = paired ? ratio.numerator : ratio.denominator;
    const std::string numeratorValue = paired ? "numerator" : "seconds";
    const std::string denominatorValue = paired ? "denominator" : "seconds";
    const double numerator = statistic(ratio.numerator, "median", numeratorValue);
    const double denominator = statistic(other, "median", denominatorValue);
    if (std::isnan(numerator) || std::isnan(denominator))
        return std::string();
    // The median of a paired benchmark's ratios is not the ratio of its medians: sides 1/1, 2/4
    // and 9/3 have the ratios 1, 0.5 and 3, median 1, but their medians give 2 / 3.
    const double medians =
        paired ? statistic(ratio.numerator, "median", "ratio") : numerator / denominator;
    const double minima = statistic(ratio.numerator, "min", numeratorValue) /
                          statistic(other, "min", denominatorValue);
    char target[64] = "";
    if (ratio.target > 0)
        std::snprintf(target, sizeof target, "target <= %.2fx %s", ratio.target,
                      medians <= ratio.target ? "met" : "MISSED");
    char text[256];
    std::snprintf(text, sizeof text, "  %-46s %6.3fx [%6.3fx]  (%s / %s)  %s\n",
                  ratio.label.c_str(), medians, minima, readable(numerator).c_str(),
                  readable(denominator).c_str(), target);
    return text;
}

void RatioReporter::Finalize()
{
    std::ostream &out = GetOutputStream();
    out << "\nRatios (of the medians of the repetitions; of the minima in brackets):\n";
    for (const Ratio &ratio : ratios)
        out << line(ratio);
    ConsoleReporter::Finalize();
}

benchmark::internal::Benchmark *withMinimum(benchmark::internal::Benchmark *benchmark)
{
    // The library computes statistics only from two repetitions up; with a single one, statistic()
    // falls back to the repetition itself.
    return benchmark->ComputeStatistics(
        "min", [](const std::vector<double> &values) { return minimum(values); });
}

int runBenchmarks(int argc, char **argv, std::vector<Ratio> ratios)
{
    // Initialize removes the flags it knows from argv, so whatever is left over counts as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
