// Binary values in the real web engine, both ways, from 4 KiB to 128 MiB: Korvel's binary values
// against the same bytes as base64 text in JSON, and against the engine's own paths without Korvel
// (a plain URL scheme read with XMLHttpRequest, a plain WebSocket server on the GUI thread), in
// one program. Each benchmark also keeps how far the host's resident memory rose, per byte moved,
// and the longest that a 10 ms timer on the GUI thread had to wait.

#include "RatioReporter.h"
#include "Watches.h"

#include <EventModule.h>
#include <TypedModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <utility>

using nlohmann::json;

namespace {

// Generous: base64 of 128 MiB takes seconds on either side.
constexpr int transferTimeoutMs = 300000;
constexpr std::size_t largestSize = std::size_t(128) << 20;

const QByteArray bareScheme = QByteArrayLiteral("benchbare");

// The bytes that every sender copies its payload from.
const QByteArray &payload()
{
    static const QByteArray bytes = [] {
        QByteArray made(int(largestSize), Qt::Uninitialized);
        for (int i = 0; i < made.size(); ++i)
            made[i] = char(i * 31);
        return made;
    }();
    return bytes;
}

std::size_t sizeOf(const json &data)
{
    return data.is_number_unsigned() ? std::min(data.get<std::size_t>(), largestSize) : 0;
}

// "make" answers with the bytes made ready for it as a binary value, "make-base64" with that
// many bytes as base64 text; "take" and "take-base64" answer with the number of bytes that they
// got.
class BytesModule : public EventModule
{
public:
    BytesModule()
        : EventModule("bytes")
    {}

    // Makes \a size bytes ready for the next "make", as a module would have them at hand.
    void makeReady(std::size_t size)
    {
        const auto *begin = reinterpret_cast<const std::uint8_t *>(payload().constData());
        ready.assign(begin, begin + size);
    }

    bool onMessage(const std::string &event, json &request) override
    {
        json &data = request["data"];
        if (event == "make") {
            request["response"] = json::binary(std::move(ready));
        } else if (event == "make-base64") {
            const QByteArray encoded =
                QByteArray::fromRawData(payload().constData(), int(sizeOf(data))).toBase64();
            request["response"] = std::string(encoded.constData(), std::size_t(encoded.size()));
        } else if (event == "take") {
            request["response"] = data.is_binary() ? data.get_binary().size() : 0;
        } else if (event == "take-base64") {
            const std::string &text = data.get_ref<const std::string &>();
            request["response"] =
                QByteArray::fromBase64(QByteArray::fromRawData(text.data(), int(text.size())))
                    .size();
        } else {
            return false;
        }
        return true;
    }

private:
    std::vector<std::uint8_t> ready;
};

// "stream" sends the bytes made ready for it in one typed progress notice, then answers: a
// typed module's progress that is given its bytes with std::move holds them once.
struct StreamApi
{
    static constexpr const char *module = "typed";
    struct Stream : korvel::Later<std::uint64_t, bool, json::binary_t>
    {
        static constexpr const char *name = "stream";
    };
    using Events = korvel::Events<Stream>;
};

class TypedBytesModule : public korvel::TypedModule<StreamApi>
{
public:
    void makeReady(std::size_t size)
    {
        const auto *begin = reinterpret_cast<const std::uint8_t *>(payload().constData());
        ready.assign(begin, begin + size);
    }

    void handle(StreamApi::Stream, std::uint64_t, korvel::Pending<StreamApi::Stream> reply) override
    {
        reply.progress(json::binary_t(std::move(ready)));
        reply.resolve(true);
    }

private:
    std::vector<std::uint8_t> ready;
};

// Hears the page's reports.
class ReportModule : public EventModule
{
public:
    ReportModule()
        : EventModule("bench")
    {}

    bool onMessage(const std::string &, json &request) override
    {
        reports << QString::fromStdString(request["data"].get<std::string>());
        return true;
    }

    QStringList reports;
};

// Answers benchbare:<size> with the bytes made ready for it, from a buffer: the engine's own path.
class BareHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void makeReady(std::size_t size) { ready = QByteArray(payload().constData(), int(size)); }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        auto *buffer = new QBuffer;
        buffer->setData(std::exchange(ready, QByteArray()));
        buffer->open(QIODevice::ReadOnly);
        connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
        job->reply(QByteArrayLiteral("application/octet-stream"), buffer);
    }

private:
    QByteArray ready;
};

// Answers every binary message with its size: the engine's own path the other way.
class BareSocket : public QObject
{
public:
    BareSocket()
        : server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = server.nextPendingConnection();
            connect(socket, &QWebSocket::binaryMessageReceived, socket,
                    [socket](const QByteArray &message) {
                        socket->sendTextMessage(QString::number(message.size()));
                    });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
    }

    quint16 port() const { return server.serverPort(); }

private:
    QWebSocketServer server;
};

// A shown view of the benchmark page with both modules, and the watches.
struct Bench
{
    explicit Bench(BareHandler &bareHandler)
        : view(QUrl(QStringLiteral("qrc:/bench/bytes.html")), false, nullptr)
        , bytes(new BytesModule)
        , typedBytes(new TypedBytesModule)
        , reports(new ReportModule)
        , bareHandler(bareHandler)
    {
        view.getWebEventDispatch()->addEventModule(bytes);
        view.getWebEventDispatch()->addEventModule(typedBytes);
        view.getWebEventDispatch()->addEventModule(reports);
        view.resize(320, 200);
        view.show();
        ready = waitForReport() == QLatin1String("ready");
    }

    QString waitForReport()
    {
        QEventLoop loop;
        QTimer::singleShot(transferTimeoutMs, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!reports->reports.isEmpty())
                loop.quit();
        });
        poll.start(1);
        if (reports->reports.isEmpty())
            loop.exec();
        return reports->reports.isEmpty() ? QStringLiteral("no report")
                                          : reports->reports.takeFirst();
    }

    // Makes the host's bytes of the next transfer ready, as the page's are: only their transfer
    // is measured.
    void makeReady(const QString &mode, std::size_t size)
    {
        bytes->makeReady(size);
        bareHandler.makeReady(size);
        // the typed module keeps what it is given until the page asks: only for its own mode
        if (mode == QLatin1String("typed-progress"))
            typedBytes->makeReady(size);
    }

    // Runs one transfer; its milliseconds as the page timed it, negative when it failed.
    double transfer(const QString &direction, const QString &mode, std::size_t size)
    {
        view.page()->runJavaScript(QStringLiteral("transfer('%1', '%2', %3, %4)")
                                       .arg(direction, mode)
                                       .arg(size)
                                       .arg(bare.port()));
        const QString report = waitForReport();
        if (!report.startsWith(QLatin1String("done ")))
            qWarning("transfer %s %s %zu: %s", qPrintable(direction), qPrintable(mode), size,
                     qPrintable(report));
        return report.startsWith(QLatin1String("done ")) ? report.mid(5).toDouble() : -1;
    }

    WebEngineView view;
    BytesModule *bytes;
    TypedBytesModule *typedBytes;
    ReportModule *reports;
    BareHandler &bareHandler;
    BareSocket bare;
    // every millisecond: a whole value of 128 MiB comes and goes within milliseconds
    ResidentWatch memory{std::chrono::milliseconds(1)};
    TimerWatch timers;
    bool ready = false;
};

// the one bench of the run, made by main
Bench *bench = nullptr;

void transferBenchmark(benchmark::State &state, const QString &direction, const QString &mode,
                       std::size_t size)
{
    bench->makeReady(mode, size);
    if (!bench->ready || bench->transfer(direction, mode, size) < 0) {
        state.SkipWithError("the page did not make its first transfer");
        return;
    }
    double seconds = 0;
    double worstRise = 0;
    double worstWait = 0;
    for (auto _ : state) {
        bench->makeReady(mode, size);
        const long before = bench->memory.reset();
        bench->timers.reset();
        const double ms = bench->transfer(direction, mode, size);
        if (ms < 0) {
            state.SkipWithError("a transfer failed");
            return;
        }
        state.SetIterationTime(ms * 1e-3);
        seconds += ms * 1e-3;
        worstRise = std::max(worstRise, double(bench->memory.highest() - before) / double(size));
        worstWait = std::max(worstWait, bench->timers.worstMs());
    }
    state.counters["MB_per_s"] = double(size) * double(state.iterations()) / seconds * 1e-6;
    state.counters["rss_rise_per_byte"] = worstRise;
    state.counters["gui_wait_ms"] = worstWait;
}

QString sizeName(std::size_t size)
{
    return size >= (1 << 20) ? QStringLiteral("%1MiB").arg(size >> 20)
                             : QStringLiteral("%1KiB").arg(size >> 10);
}

std::string benchmarkName(const QString &direction, const QString &mode, std::size_t size)
{
    return QStringLiteral("%1/%2/%3").arg(direction, mode, sizeName(size)).toStdString();
}

void registerTransfer(const QString &direction, const QString &mode, std::size_t size)
{
    // fewer iterations for the large sizes, whose base64 takes seconds
    const benchmark::IterationCount iterations = size >= (16 << 20)  ? 2
                                                 : size >= (1 << 20) ? 6
                                                                     : 20;
    withMinimum(benchmark::RegisterBenchmark(benchmarkName(direction, mode, size).c_str(),
                                             [direction, mode, size](benchmark::State &state) {
                                                 transferBenchmark(state, direction, mode, size);
                                             }))
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
}

const std::vector<std::size_t> tableSizes = {std::size_t(64) << 10, std::size_t(1) << 20,
                                             std::size_t(16) << 20, largestSize};
// around where a transfer of its own stops costing more than base64 inside the text
const std::vector<std::size_t> thresholdSizes = {std::size_t(4) << 10, std::size_t(16) << 10,
                                                 std::size_t(32) << 10, std::size_t(128) << 10};

std::vector<Ratio> registerBenchmarks()
{
    std::vector<Ratio> ratios;
    for (const QString &direction : {QStringLiteral("down"), QStringLiteral("up")}) {
        for (const std::size_t size : tableSizes) {
            for (const QString &mode :
                 {QStringLiteral("korvel"), QStringLiteral("base64"), QStringLiteral("bare")})
                registerTransfer(direction, mode, size);
            const std::string label =
                (direction == QLatin1String("down") ? "host -> page " : "page -> host ") +
                sizeName(size).toStdString();
            const double target = size >= (16 << 20) ? 1.3 : 0;
            ratios.push_back({"korvel/bare, " + label,
                              benchmarkName(direction, QStringLiteral("korvel"), size),
                              benchmarkName(direction, QStringLiteral("bare"), size), target});
            ratios.push_back({"korvel/base64, " + label,
                              benchmarkName(direction, QStringLiteral("korvel"), size),
                              benchmarkName(direction, QStringLiteral("base64"), size), 0});
        }
    }
    // a typed progress notice against a plain answer of the same bytes: both hold them once
    const std::size_t progressSize = std::size_t(16) << 20;
    registerTransfer(QStringLiteral("down"), QStringLiteral("typed-progress"), progressSize);
    for (const std::size_t size : thresholdSizes) {
        registerTransfer(QStringLiteral("down"), QStringLiteral("base64"), size);
        registerTransfer(QStringLiteral("down"), QStringLiteral("bare"), size);
        ratios.push_back({"base64/bare, host -> page " + sizeName(size).toStdString(),
                          benchmarkName(QStringLiteral("down"), QStringLiteral("base64"), size),
                          benchmarkName(QStringLiteral("down"), QStringLiteral("bare"), size), 0});
    }
    return ratios;
}

void registerBareScheme()
{
    QWebEngineUrlScheme scheme(bareScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace

int main(int argc, char **argv)
{
    registerBareScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    BareHandler bareHandler;
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(bareScheme, &bareHandler);
    payload();
    Bench theBench(bareHandler);
    bench = &theBench;
    return runBenchmarks(argc, argv, registerBenchmarks());
}
