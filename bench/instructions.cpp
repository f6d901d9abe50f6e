// msgToQt beside the same request answered by hand (answeredByHand), counted in instructions
// rather than time: a shared machine slows a loop down but cannot change what it executes.
// Each run prepares one request and runs one loop function, which
// `valgrind --tool=callgrind --toggle-collect='*instructions::<loop>Loop*'` counts alone;
// scripts/bench runs it so and prints the ratios.
//
//     bench_instructions <small|small-id|1MB> <msgToQt|floor>

#include "ConversionFloor.h"
#include "MoveDataModule.h"
#include "TableRequests.h"

#include <WebEventDispatch.h>

#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace instructions {

// The loops stay functions of their own, never inlined, for callgrind to count them by name.
[[gnu::noinline]] void msgToQtLoop(WebEventDispatch &dispatch, const QString &request, int count)
{
    for (int i = 0; i < count; ++i) {
        QString reply = dispatch.msgToQt(request);
        benchmark::DoNotOptimize(reply);
    }
}

[[gnu::noinline]] void floorLoop(const QString &request, int count)
{
    for (int i = 0; i < count; ++i) {
        QString reply = answeredByHand(request);
        benchmark::DoNotOptimize(reply);
    }
}

} // namespace instructions

namespace {

struct Case
{
    const char *name;
    QString request;
    // a mebibyte costs as much as thousands of small requests: fewer of them say as much
    int count;
};

Case requestCase(const char *name)
{
    if (std::strcmp(name, "small") == 0)
        return {name, requestText(smallData(), "table", "move"), 20000};
    if (std::strcmp(name, "small-id") == 0)
        return {name, requestText(smallData(), "table", "move", 7), 20000};
    if (std::strcmp(name, "1MB") == 0)
        return {name, requestText(largeData(), "table", "move"), 20};
    return {nullptr, QString(), 0};
}

int usage()
{
    std::fprintf(stderr, "usage: bench_instructions <small|small-id|1MB> <msgToQt|floor>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return usage();
    const Case request = requestCase(argv[1]);
    const bool floor = std::strcmp(argv[2], "floor") == 0;
    if (!request.name || (!floor && std::strcmp(argv[2], "msgToQt") != 0))
        return usage();
    WebEventDispatch dispatch;
    dispatch.addEventModule(new MoveDataModule);
    // The first call also sets up what every later one reuses; both sides must answer alike.
    if (dispatch.msgToQt(request.request) != answeredByHand(request.request)) {
        std::fprintf(stderr, "msgToQt did not answer %s with the request's data\n", request.name);
        return 1;
    }
    if (floor)
        instructions::floorLoop(request.request, request.count);
    else
        instructions::msgToQtLoop(dispatch, request.request, request.count);
    return 0;
}
