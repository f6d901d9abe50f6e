// The whole round trip in the real web engine: a page sends requests one after another, each
// once the reply to the one before has come, through the bridge and through plain slots on the
// same channel; and one broadcast reaching the pages of several open views.

#include "ConversionFloor.h"
#include "MoveDataModule.h"
#include "RatioReporter.h"

#include <EventModule.h>
#include <Trace.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Generous: the first page also starts the web engine's processes.
constexpr int pageTimeoutMs = 60000;

// The benchmark's own object on the page's channel: the plain slots that a Qt developer
// without Korvel would write, one that does only the JSON work that any JSON bridge does, and
// the page's reports.
class BenchProbe : public QObject
{
    Q_OBJECT

public slots:
    QString echo(const QString &text) { return text; }
    QJsonObject echoObject(const QJsonObject &object) { return object; }
    QString reserialize(const QString &text) { return reserialized(text); }
    void notify(const QString &what) { emit notified(what); }

signals:
    void notified(const QString &what);
};

// Calls \a start, then runs the event loop until the probes have sent \a count reports, or
// until the page time-out. Returns the reports in the order of their arrival.
QStringList reports(const std::vector<BenchProbe *> &probes, int count,
                    const std::function<void()> &start)
{
    QStringList received;
    QEventLoop loop;
    QTimer::singleShot(pageTimeoutMs, &loop, &QEventLoop::quit);
    for (BenchProbe *probe : probes) {
        QObject::connect(probe, &BenchProbe::notified, &loop, [&](const QString &what) {
            received.append(what);
            if (received.size() == count)
                loop.quit();
        });
    }
    start();
    if (received.size() < count)
        loop.exec();
    return received;
}

bool allAre(const QStringList &received, int count, const QString &what)
{
    return received.size() == count && received.count(what) == count;
}

// A shown view of the benchmark page with the module "table" and the probe on its channel.
struct Page
{
    Page()
        : view(new WebEngineView(QUrl(QStringLiteral("qrc:/bench/roundtrip.html")), false, nullptr))
        , probe(new BenchProbe)
    {
        view->getWebEventDispatch()->addEventModule(new MoveDataModule);
        // Before the page can connect: the load has only been started.
        probe->setParent(view.get());
        view->page()->webChannel()->registerObject(QStringLiteral("BenchProbe"), probe);
        view->resize(320, 200);
        view->show();
    }

    std::unique_ptr<WebEngineView> view;
    BenchProbe *probe;
};

// The open pages. Every live dispatcher receives a broadcast, so the broadcast benchmarks
// set the number of open pages exactly.
class Pages
{
public:
    // Opens or closes pages until \a count are open and bridged; false when a page did not
    // connect in time.
    bool resize(std::size_t count)
    {
        if (pages.size() > count)
            pages.resize(count);
        std::vector<BenchProbe *> opened;
        while (pages.size() < count) {
            pages.push_back(std::make_unique<Page>());
            opened.push_back(pages.back()->probe);
        }
        const int expected = static_cast<int>(opened.size());
        return allAre(reports(opened, expected, [] {}), expected, QStringLiteral("ready"));
    }

    // The first page, opened when none is.
    Page *first() { return pages.empty() && !resize(1) ? nullptr : pages.front().get(); }

    std::vector<BenchProbe *> probes() const
    {
        std::vector<BenchProbe *> all;
        for (const auto &page : pages)
            all.push_back(page->probe);
        return all;
    }

    void closeAll() { pages.clear(); }

private:
    std::vector<std::unique_ptr<Page>> pages;
};

Pages pages;

// Runs one batch of requests in the page and returns the page's report.
QString runBatch(Page &page, const QString &mode, const QString &size, int count, bool check)
{
    const QString script = QStringLiteral("runBatch('%1', '%2', %3, %4)")
                               .arg(mode, size)
                               .arg(count)
                               .arg(check ? QStringLiteral("true") : QStringLiteral("false"));
    const QStringList received =
        reports({page.probe}, 1, [&] { page.view->page()->runJavaScript(script); });
    return received.value(0, QStringLiteral("no report"));
}

// Seconds from the start of a batch until the page had its last reply; negative when the page
// did not finish it.
double timedBatch(Page &page, const QString &mode, const QString &size, int count)
{
    QElapsedTimer timer;
    timer.start();
    const QString report = runBatch(page, mode, size, count, false);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
    return report == QStringLiteral("done") ? elapsed : -1;
}

// The first page, warmed up with a few requests of each mode whose last reply is checked to
// carry the request's data; null, with the benchmark skipped, when that failed.
Page *warmedUpPage(benchmark::State &state, const QStringList &modes, const QString &size)
{
    Page *page = pages.first();
    if (!page) {
        state.SkipWithError("the benchmark page did not connect");
        return nullptr;
    }
    for (const QString &mode : modes) {
        if (runBatch(*page, mode, size, 3, true) != QStringLiteral("done")) {
            state.SkipWithError("the page got a wrong reply or none");
            return nullptr;
        }
    }
    return page;
}

// Each iteration is one batch of \a count requests. A repetition is one short batch: many
// repetitions in random order spread the load of a shared machine over all ways of sending.
void roundTrip(benchmark::State &state, const QString &mode, const QString &size, int count)
{
    Page *page = warmedUpPage(state, {mode}, size);
    if (!page)
        return;
    double seconds = 0;
    for (auto _ : state) {
        const double elapsed = timedBatch(*page, mode, size, count);
        if (elapsed < 0) {
            state.SkipWithError("the page did not finish its batch");
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["requests"] = count;
    state.counters["us_per_request"] =
        seconds * 1e6 / (static_cast<double>(count) * static_cast<double>(state.iterations()));
}

// Each iteration times one batch of \a count requests of each of two sides (\a batch times
// the side that it is given, negative when the page did not finish), taking turns at going
// first, so that both meet the same load of the machine. The counters hold the seconds per
// request of each side and their ratio.
void pairedBy(benchmark::State &state, int count, const std::function<double(int side)> &batch)
{
    std::array<double, 2> totals = {0, 0};
    for (auto _ : state) {
        const bool inOrder = state.iterations() % 2 == 0;
        std::array<double, 2> times = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = inOrder ? turn : 1 - turn;
            times[side] = batch(side);
        }
        if (times[0] < 0 || times[1] < 0) {
            state.SkipWithError("the page did not finish its batch");
            return;
        }
        totals[0] += times[0];
        totals[1] += times[1];
        state.SetIterationTime(times[0] + times[1]);
    }
    const double requests = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["numerator"] = totals[0] / requests;
    state.counters["denominator"] = totals[1] / requests;
    state.counters["ratio"] = totals[0] / totals[1];
}

// Two modes of the page, side by side.
void paired(benchmark::State &state, const QStringList &modes, const QString &size, int count)
{
    Page *page = warmedUpPage(state, modes, size);
    if (!page)
        return;
    pairedBy(state, count, [&](int side) { return timedBatch(*page, modes[side], size, count); });
}

// The bridge's small round trip with the trace on (the first side) and off.
void tracedPaired(benchmark::State &state, int count)
{
    Page *page = warmedUpPage(state, {QStringLiteral("bridge")}, QStringLiteral("small"));
    const QTemporaryDir directory;
    if (!page || !directory.isValid())
        return;
    const QString trace = directory.filePath(QStringLiteral("roundtrip.json"));
    pairedBy(state, count, [&](int side) {
        if (side == 0)
            Trace::start(trace);
        const double seconds =
            timedBatch(*page, QStringLiteral("bridge"), QStringLiteral("small"), count);
        Trace::stop();
        return seconds;
    });
}

// The bridge's small round trip with the page's origin limited to the module that it asks (the
// first side) and without a rule: what a rule in force costs a request that it lets through. A
// checked request, untimed, shows that it does.
void ruledPaired(benchmark::State &state, int count)
{
    Page *page = warmedUpPage(state, {QStringLiteral("bridge")}, QStringLiteral("small"));
    if (!page)
        return;
    const QUrl origin = page->view->url();
    if (!page->view->setAllowedModules(origin, {QStringLiteral("table")}) ||
        runBatch(*page, QStringLiteral("bridge"), QStringLiteral("small"), 1, true) !=
            QStringLiteral("done")) {
        state.SkipWithError("the rule did not let the page's requests through");
        return;
    }
    pairedBy(state, count, [&](int side) {
        if (side == 0)
            page->view->setAllowedModules(origin, {QStringLiteral("table")});
        else
            page->view->clearAllowedModules(origin);
        return timedBatch(*page, QStringLiteral("bridge"), QStringLiteral("small"), count);
    });
    // the view as the other benchmarks find it
    page->view->clearAllowedModules(origin);
}

// Resident memory of this process, in kibibytes.
double residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4 : 0;
}

// Sends deferred requests answered at once in batches of \a count and reports the resident
// memory after the first batch and after the last: the table of pending requests must not
// grow with the requests that have been answered.
void deferredMemory(benchmark::State &state, int count)
{
    Page *page = warmedUpPage(state, {QStringLiteral("deferred")}, QStringLiteral("small"));
    if (!page)
        return;
    double first = 0;
    double last = 0;
    for (auto _ : state) {
        const double elapsed =
            timedBatch(*page, QStringLiteral("deferred"), QStringLiteral("small"), count);
        if (elapsed < 0) {
            state.SkipWithError("the page did not finish its batch");
            return;
        }
        state.SetIterationTime(elapsed);
        last = residentKiB();
        if (first == 0)
            first = last;
    }
    state.counters["requests"] = count * static_cast<double>(state.iterations());
    state.counters["rss_first_KiB"] = first;
    state.counters["rss_last_KiB"] = last;
    state.counters["rss_growth_KiB"] = last - first;
}

// Each iteration is one broadcast, timed until every open page has reported it.
void broadcast(benchmark::State &state, std::size_t views)
{
    if (!pages.resize(views)) {
        state.SkipWithError("a benchmark page did not connect");
        return;
    }
    const int expected = static_cast<int>(views);
    EventModule sender("bench");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QStringList received =
            reports(pages.probes(), expected, [&sender] { sender.broadcast("bench-broadcast"); });
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) * 1e-9;
        if (!allAre(received, expected, QStringLiteral("received"))) {
            state.SkipWithError("a page did not receive the broadcast");
            return;
        }
        state.SetIterationTime(elapsed);
    }
}

void registerRoundTrip(const QString &mode, const QString &size, int count)
{
    const std::string name = "roundtrip/" + mode.toStdString() + "/" + size.toStdString();
    withMinimum(benchmark::RegisterBenchmark(name.c_str(),
                                             [mode, size, count](benchmark::State &state) {
                                                 roundTrip(state, mode, size, count);
                                             }))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void registerBenchmarks()
{
    for (const auto &modes :
         {std::pair("bridge", "string"), std::pair("floor", "string"), std::pair("bridge", "floor"),
          std::pair("deferred", "bridge"), std::pair("worker", "bridge")}) {
        const QStringList pair = {QString::fromLatin1(modes.first),
                                  QString::fromLatin1(modes.second)};
        const std::string name =
            std::string("roundtrip/paired:") + modes.first + "-" + modes.second + "/small";
        withMinimum(benchmark::RegisterBenchmark(name.c_str(),
                                                 [pair](benchmark::State &state) {
                                                     paired(state, pair, QStringLiteral("small"),
                                                            50);
                                                 }))
            ->UseManualTime()
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond);
    }
    withMinimum(
        benchmark::RegisterBenchmark("roundtrip/paired:traced-bridge/small",
                                     [](benchmark::State &state) { tracedPaired(state, 50); }))
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    withMinimum(benchmark::RegisterBenchmark("roundtrip/paired:ruled-bridge/small",
                                             [](benchmark::State &state) { ruledPaired(state, 50); }))
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    for (const char *mode : {"bridge", "bridgeObjects", "string", "object"}) {
        registerRoundTrip(QString::fromLatin1(mode), QStringLiteral("small"), 200);
        registerRoundTrip(QString::fromLatin1(mode), QStringLiteral("large"), 3);
    }
    withMinimum(
        benchmark::RegisterBenchmark("deferred/memory/small",
                                     [](benchmark::State &state) { deferredMemory(state, 10000); }))
        ->UseManualTime()
        ->Iterations(10)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
    for (std::size_t views : {1, 4, 16}) {
        const std::string name = "broadcast/views:" + std::to_string(views);
        withMinimum(
            benchmark::RegisterBenchmark(
                name.c_str(), [views](benchmark::State &state) { broadcast(state, views); }))
            ->UseManualTime()
            ->Iterations(100)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    registerBenchmarks();
    const int status = runBenchmarks(
        argc, argv,
        {{"bridge/plain string, small", "roundtrip/bridge/small", "roundtrip/string/small", 1.05},
         {"bridge/plain string, small, paired", "roundtrip/paired:bridge-string/small", "", 1.05},
         {"module rule listing the module/no rule, small, paired",
          "roundtrip/paired:ruled-bridge/small", "", 1.02},
         {"JSON floor slot/plain string, small, paired", "roundtrip/paired:floor-string/small", "",
          0},
         {"bridge/JSON floor slot, small, paired", "roundtrip/paired:bridge-floor/small", "", 0},
         {"deferred answered at once/bridge, small, paired",
          "roundtrip/paired:deferred-bridge/small", "", 1.5},
         {"deferred answered from a worker/bridge, small, paired",
          "roundtrip/paired:worker-bridge/small", "", 2.0},
         {"trace on/off, small, paired", "roundtrip/paired:traced-bridge/small", "", 1.10},
         {"bridge/plain object, small", "roundtrip/bridge/small", "roundtrip/object/small", 0},
         {"bridge/plain string, 1 MB", "roundtrip/bridge/large", "roundtrip/string/large", 0},
         {"bridge/plain object, 1 MB", "roundtrip/bridge/large", "roundtrip/object/large", 1.0},
         {"bridge (page objects)/plain object, 1 MB", "roundtrip/bridgeObjects/large",
          "roundtrip/object/large", 1.0}});
    pages.closeAll();
    return status;
}

#include "roundtrip.moc"
