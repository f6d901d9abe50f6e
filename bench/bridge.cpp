// msgToQt beside the least work that any JSON bridge over a QString has to do for the same text:
// UTF-8 out of the QString, parse, serialize, and UTF-8 back into a QString. And the same table
// through a typed module, against one that checks every field by hand and against the unchecked
// move.

#include "ConversionFloor.h"
#include "MoveDataModule.h"
#include "RatioReporter.h"
#include "TableModules.h"
#include "TableRequests.h"

#include <WebEventDispatch.h>

#include <QCoreApplication>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace {

void setRequestCounters(benchmark::State &state, const QString &request)
{
    const auto bytes = static_cast<std::int64_t>(request.toUtf8().size());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["request_bytes"] = static_cast<double>(bytes);
}

void dispatchRequest(benchmark::State &state, const QString &request)
{
    WebEventDispatch dispatch;
    dispatch.addEventModule(new MoveDataModule);
    dispatch.addEventModule(new table::TypedTableModule);
    dispatch.addEventModule(new table::CheckedTableModule);
    const json expected{{"data", json::parse(request.toStdString())["data"]}};
    if (json::parse(dispatch.msgToQt(request).toStdString()) != expected) {
        state.SkipWithError("msgToQt did not answer with the request's data");
        return;
    }
    for (auto _ : state) {
        QString reply = dispatch.msgToQt(request);
        benchmark::DoNotOptimize(reply);
    }
    setRequestCounters(state, request);
}

void conversionFloor(benchmark::State &state, const QString &request)
{
    for (auto _ : state) {
        QString text = reserialized(request);
        benchmark::DoNotOptimize(text);
    }
    setRequestCounters(state, request);
}

void registerDispatch(const std::string &name, const QString &request)
{
    withMinimum(benchmark::RegisterBenchmark(name.c_str(), [request](benchmark::State &state) {
        dispatchRequest(state, request);
    }))->Unit(benchmark::kMicrosecond);
}

// \a event: what the table modules call a request with data of this size
void registerSize(const char *size, const json &data, const char *event)
{
    const std::string name(size);
    const QString request = requestText(data, "table", "move");
    registerDispatch("msgToQt/" + name, request);
    registerDispatch("typed/" + name, requestText(data, "typed", event));
    registerDispatch("checked/" + name, requestText(data, "checked", event));
    withMinimum(benchmark::RegisterBenchmark(
                    ("floor/" + name).c_str(),
                    [request](benchmark::State &state) { conversionFloor(state, request); }))
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerSize("small", smallData(), "row");
    registerSize("1MB", largeData(), "rows");
    return runBenchmarks(
        argc, argv,
        {{"msgToQt/floor, small request", "msgToQt/small", "floor/small", 1.15},
         {"msgToQt/floor, 1 MB request", "msgToQt/1MB", "floor/1MB", 1.15},
         {"typed/hand-checked, small request", "typed/small", "checked/small", 1.0},
         {"typed/hand-checked, 1 MB request", "typed/1MB", "checked/1MB", 1.0},
         {"typed/unchecked move, small request", "typed/small", "msgToQt/small", 0},
         {"typed/unchecked move, 1 MB request", "typed/1MB", "msgToQt/1MB", 0}});
}
