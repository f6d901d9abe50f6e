// Streams between the page and the host in the real web engine: 4 GiB each way at constant memory,
// a stream against the whole binary value of 128 MiB, the window that holds back a host's source
// for a slow reader, how soon a cancel from either side reaches the other, and how late a 10 ms
// timer on the GUI thread fires meanwhile. Timed by the wall clock; the figures end in a table.

#include "StreamModule.h"
#include "Watches.h"

#include <ByteStream.h>
#include <EventModule.h>
#include <PendingReply.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 largeSize = qint64(4) << 30;
constexpr qint64 ratioSize = 128 * MiB;
constexpr qint64 slowSize = 32 * MiB;
constexpr qint64 slowRate = 10 * MiB;
// what the library may keep of a stream at once (see the window in src/transport/streams.h)
constexpr qint64 windowBytes = 8 * MiB;
constexpr qint64 chunkBytes = MiB;
constexpr unsigned patternSeed = 7;
constexpr int cancelRounds = 5;
constexpr int ratioRounds = 3;
constexpr int transferTimeoutMs = 120000;

// milliseconds on the system clock, which the page's Date.now() reads too
double wallMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) *
           1e-3;
}

// FNV-1a over the bytes taken four at a time as little-endian words, and their count: a checksum
// of the bytes and their order that costs a quarter of a byte-wise one, so that it keeps up with
// the stream. A last partial word counts as its bytes padded with zeros. bench/page/streams.js
// computes the same.
class WordSum
{
public:
    void add(const char *data, qint64 length)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(data);
        qint64 i = 0;
        while (i < length && pendingBytes != 0)
            takeByte(bytes[i++]);
        for (; i + 4 <= length; i += 4)
            mix(std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24);
        while (i < length)
            takeByte(bytes[i++]);
        total += length;
    }

    qint64 size() const { return total; }

    json toJson() const
    {
        const std::uint32_t last = pendingBytes ? (hash ^ pending) * 0x01000193u : hash;
        char text[16];
        std::snprintf(text, sizeof text, "%x", last);
        return {{"size", total}, {"hash", text}};
    }

private:
    void mix(std::uint32_t word) { hash = (hash ^ word) * 0x01000193u; }

    void takeByte(unsigned char byte)
    {
        pending |= std::uint32_t(byte) << (8 * pendingBytes);
        if (++pendingBytes < 4)
            return;
        mix(pending);
        pending = 0;
        pendingBytes = 0;
    }

    std::uint32_t hash = 0x811c9dc5u;
    std::uint32_t pending = 0;
    int pendingBytes = 0;
    qint64 total = 0;
};

// What a host's source gave, kept beyond the source, which the library deletes.
struct Given
{
    WordSum sum;
    // when the library deleted the source, on wallMs(); 0 while it lives
    double goneAt = 0;
};

// The test's pattern device, which sums what it gives as the library reads it.
class SummingPattern : public streams::PatternDevice
{
public:
    SummingPattern(qint64 size, std::shared_ptr<Given> given)
        : streams::PatternDevice(size, patternSeed)
        , given(std::move(given))
    {}

    ~SummingPattern() override { given->goneAt = wallMs(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 length = streams::PatternDevice::readData(data, maxSize);
        if (length > 0)
            given->sum.add(data, length);
        return length;
    }

private:
    std::shared_ptr<Given> given;
};

// Reads what \a stream has into \a sum.
void readInto(ByteStream *stream, WordSum &sum)
{
    static std::vector<char> buffer = std::vector<char>(std::size_t(chunkBytes));
    qint64 length;
    while ((length = stream->read(buffer.data(), chunkBytes)) > 0)
        sum.add(buffer.data(), length);
}

// Reads \a stream as it comes into \a sum; calls \a ended once: with true at its end, false if it
// was aborted (after which it is at its end too).
void drain(ByteStream *stream, std::shared_ptr<WordSum> sum, std::function<void(bool)> ended)
{
    auto once = std::make_shared<std::function<void(bool)>>(std::move(ended));
    const auto end = [once](bool whole) {
        if (*once)
            std::exchange(*once, nullptr)(whole);
    };
    const auto read = [stream, sum, end] {
        readInto(stream, *sum);
        if (stream->atEnd())
            end(true);
    };
    QObject::connect(stream, &QIODevice::readyRead, stream, read);
    QObject::connect(stream, &QIODevice::readChannelFinished, stream, read);
    QObject::connect(stream, &ByteStream::aborted, stream, [end] { end(false); });
}

// The host's half of every figure. "send" answers with a stream of data.size pattern bytes and
// "make" with the bytes made ready as one binary value; "sum" takes the page's stream and "take"
// the page's binary value, and both answer with what they got. "hold" takes the page's stream and
// deletes it once some of it came. "taken" is the page's count of what it read of a stream,
// "report" a page's figures.
class StreamBenchModule : public EventModule
{
public:
    StreamBenchModule()
        : EventModule("sbench")
    {}

    // Makes \a size pattern bytes ready for the next "make", as a module would have them at hand.
    void makeReady(qint64 size)
    {
        ready.resize(std::size_t(size));
        for (qint64 i = 0; i < size; ++i)
            ready[std::size_t(i)] = std::uint8_t(i * 31 + patternSeed);
    }

    bool onMessage(const std::string &event, json &request) override
    {
        json &data = request["data"];
        if (event == "send")
            send(request, data.value("size", qint64(0)));
        else if (event == "make")
            make(request);
        else if (event == "sum")
            sum(request);
        else if (event == "take")
            take(request, data);
        else if (event == "hold")
            hold(request);
        else if (event == "taken")
            pageTaken = data.get<qint64>();
        else if (event == "report")
            reports.push_back(data);
        else
            return false;
        return true;
    }

    // what the last source that "send" made gave, and what "sum" or "take" got last
    std::shared_ptr<Given> given;
    WordSum got;
    bool gotWhole = false;
    // the last count of "taken"
    qint64 pageTaken = 0;
    // when "hold" deleted its stream, on wallMs()
    double deletedAt = 0;
    std::deque<json> reports;

private:
    void send(json &request, qint64 size)
    {
        given = std::make_shared<Given>();
        request["response"] = {{"body", ByteStream::toPage(new SummingPattern(size, given), size)}};
    }

    void make(json &request)
    {
        given = std::make_shared<Given>();
        given->sum.add(reinterpret_cast<const char *>(ready.data()), qint64(ready.size()));
        request["response"] = json::binary(std::move(ready));
    }

    void take(json &request, const json &data)
    {
        got = WordSum();
        if (data.is_binary())
            got.add(reinterpret_cast<const char *>(data.get_binary().data()),
                    qint64(data.get_binary().size()));
        gotWhole = true;
        request["response"] = got.toJson();
    }

    void sum(json &request)
    {
        const PendingReply reply = deferReply(request);
        ByteStream *stream = ByteStream::take(request, "/data/body", this);
        if (!stream) {
            reply.reject("no stream");
            return;
        }
        gotWhole = false;
        auto sum = std::make_shared<WordSum>();
        drain(stream, sum, [this, stream, sum, reply](bool whole) {
            got = *sum;
            gotWhole = whole;
            whole ? reply.resolve(sum->toJson()) : reply.reject("aborted");
            stream->deleteLater();
        });
    }

    // Deletes the stream once a few chunks came, from the event loop: not inside its own signal.
    void hold(json &request)
    {
        const PendingReply reply = deferReply(request);
        QPointer<ByteStream> stream = ByteStream::take(request, "/data/body", this);
        if (!stream) {
            reply.reject("no stream");
            return;
        }
        deletedAt = 0;
        auto sum = std::make_shared<WordSum>();
        QObject::connect(stream, &QIODevice::readyRead, stream, [this, stream, sum, reply] {
            readInto(stream, *sum);
            if (sum->size() < 2 * chunkBytes || deletedAt != 0)
                return;
            deletedAt = -1;
            QTimer::singleShot(0, this, [this, stream, reply] {
                deletedAt = wallMs();
                delete stream.data();
                reply.resolve(true);
            });
        });
    }

    std::vector<std::uint8_t> ready;
};

// One transfer's figures.
struct Transfer
{
    bool right = false;
    double seconds = 0;
    double hostRise = 0;
    double rendererRise = 0;
    double timerLateMs = 0;

    double megabytesPerSecond(qint64 size) const { return double(size) / seconds * 1e-6; }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A shown view of the benchmark page with its module, and the watches.
class Bench
{
public:
    Bench()
        : view(QUrl(QStringLiteral("qrc:/bench/streams.html")), false, nullptr)
        , module(new StreamBenchModule)
    {
        view.getWebEventDispatch()->addEventModule(module);
        view.resize(320, 200);
        view.show();
        ready = waitForReport().value("ready", false);
    }

    bool ready = false;

    // Waits until \a done is true; false at the deadline.
    bool waitFor(const std::function<bool()> &done, int timeoutMs = transferTimeoutMs)
    {
        if (done())
            return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        deadline.start(timeoutMs);
        poll.start(1);
        loop.exec();
        return done();
    }

    // The page's next report; {"error": …} when none came or the page failed.
    json waitForReport()
    {
        if (!waitFor([this] { return !module->reports.empty(); }))
            return {{"error", "no report"}};
        json report = module->reports.front();
        module->reports.pop_front();
        if (report.contains("error"))
            std::fprintf(stderr, "the page failed: %s\n", report["error"].dump().c_str());
        return report;
    }

    void run(const QString &call) { view.page()->runJavaScript(call); }

    // One transfer of \a size bytes, "down" (host → page) or "up", as a "stream" or a "whole"
    // value, timed from the call to the page's report that it, or the host, has every byte.
    Transfer transfer(const QString &direction, const QString &mode, qint64 size)
    {
        if (direction == QLatin1String("down") && mode == QLatin1String("whole"))
            module->makeReady(size);
        if (direction == QLatin1String("up"))
            run(QStringLiteral("prepare('%1', %2)").arg(mode).arg(size));
        if (direction == QLatin1String("up") && waitForReport().contains("error"))
            return {};
        const long hostBefore = hostMemory.reset();
        const long rendererBefore = rendererMemory.reset(view.page()->renderProcessPid());
        timers.reset();
        const auto start = std::chrono::steady_clock::now();
        run(QStringLiteral("transfer('%1', '%2', %3)").arg(direction, mode).arg(size));
        const json report = waitForReport();
        Transfer figures;
        figures.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.hostRise = double(hostMemory.highest() - hostBefore);
        figures.rendererRise = double(rendererMemory.highest() - rendererBefore);
        figures.timerLateMs = timers.worstMs();
        figures.right = !report.contains("error") && isRight(direction, size, report);
        return figures;
    }

    // The most that the host's source gave beyond what a page that reads at slowRate took.
    qint64 slowReadGap()
    {
        module->pageTaken = 0;
        qint64 gap = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [this, &gap] {
            if (module->given)
                gap = std::max(gap, module->given->sum.size() - module->pageTaken);
        });
        module->given.reset();
        sample.start(10);
        run(QStringLiteral("slowRead(%1, %2)").arg(slowSize).arg(slowRate));
        const json report = waitForReport();
        return report.contains("error") ? -1 : gap;
    }

    // Milliseconds from the page's reader.cancel() until the host's source was deleted.
    double pageCancel()
    {
        run(QStringLiteral("cancelDown(%1)").arg(largeSize));
        const json report = waitForReport();
        if (report.contains("error") ||
            !waitFor([this] { return module->given && module->given->goneAt != 0; }, 10000))
            return -1;
        return module->given->goneAt - report["cancelAt"].get<double>();
    }

    // Milliseconds from the host's deletion of the ByteStream until the page's source heard
    // cancel().
    double hostCancel()
    {
        run(QStringLiteral("cancelUp(%1)").arg(largeSize));
        const json report = waitForReport();
        if (report.contains("error") || module->deletedAt <= 0)
            return -1;
        return report["cancelledAt"].get<double>() - module->deletedAt;
    }

private:
    // Whether both ends summed the same bytes, \a size of them.
    bool isRight(const QString &direction, qint64 size, const json &report) const
    {
        const bool down = direction == QLatin1String("down");
        const json sent = down ? module->given->sum.toJson() : report["sent"];
        const json got = down ? report["got"] : module->got.toJson();
        const bool whole = down || module->gotWhole;
        if (!whole || sent != got || sent["size"] != size)
            std::fprintf(stderr, "%s: sent %s, got %s\n", qPrintable(direction),
                         sent.dump().c_str(), got.dump().c_str());
        return whole && sent == got && sent["size"] == size;
    }

    WebEngineView view;
    StreamBenchModule *module;
    ResidentWatch hostMemory{std::chrono::milliseconds(10)};
    ResidentWatch rendererMemory{std::chrono::milliseconds(10)};
    TimerWatch timers;
};

const char *verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

double mebibytes(double bytes)
{
    return bytes / double(MiB);
}

void printLarge(const char *label, const Transfer &figures)
{
    std::printf("  %-13s %-5s %7.2f s %8.1f MB/s  host +%6.1f MiB (%s)  renderer +%6.1f MiB  "
                "timer late %5.1f ms (%s)\n",
                label, figures.right ? "right" : "WRONG", figures.seconds,
                figures.megabytesPerSecond(largeSize), mebibytes(figures.hostRise),
                verdict(figures.hostRise <= 64.0 * double(MiB)), mebibytes(figures.rendererRise),
                figures.timerLateMs, verdict(figures.timerLateMs <= 20));
}

// The best of a few transfers: other work on the machine only ever adds time.
Transfer fastest(Bench &bench, const QString &direction, const QString &mode)
{
    Transfer best;
    for (int i = 0; i < ratioRounds; ++i) {
        const Transfer figures = bench.transfer(direction, mode, ratioSize);
        if (!figures.right)
            return figures;
        if (!best.right || figures.seconds < best.seconds)
            best = figures;
    }
    return best;
}

void printRatio(const char *label, const Transfer &stream, const Transfer &whole)
{
    const double ratio = whole.seconds / stream.seconds;
    std::printf("  %-13s stream %7.1f MB/s  whole %7.1f MB/s  stream/whole %.2f (%s)%s\n", label,
                stream.megabytesPerSecond(ratioSize), whole.megabytesPerSecond(ratioSize), ratio,
                verdict(ratio >= 0.8), stream.right && whole.right ? "" : "  WRONG BYTES");
}

std::vector<double> repeated(const std::function<double()> &measure)
{
    std::vector<double> values;
    for (int i = 0; i < cancelRounds; ++i)
        values.push_back(measure());
    return values;
}

void printCancel(const char *label, const std::vector<double> &values)
{
    const bool failed = std::any_of(values.begin(), values.end(), [](double v) { return v < 0; });
    const double middle = median(values);
    std::printf("  %-40s median %6.1f ms, worst %6.1f ms (%s)%s\n", label, middle,
                *std::max_element(values.begin(), values.end()), verdict(middle <= 100),
                failed ? "  A CANCEL FAILED" : "");
}

int runAll(Bench &bench)
{
    // the sockets and the page's code warmed up first
    bench.transfer(QStringLiteral("down"), QStringLiteral("stream"), 16 * MiB);
    bench.transfer(QStringLiteral("up"), QStringLiteral("stream"), 16 * MiB);

    const Transfer down =
        bench.transfer(QStringLiteral("down"), QStringLiteral("stream"), largeSize);
    const Transfer up = bench.transfer(QStringLiteral("up"), QStringLiteral("stream"), largeSize);

    const Transfer downStream = fastest(bench, QStringLiteral("down"), QStringLiteral("stream"));
    const Transfer downWhole = fastest(bench, QStringLiteral("down"), QStringLiteral("whole"));
    const Transfer upStream = fastest(bench, QStringLiteral("up"), QStringLiteral("stream"));
    const Transfer upWhole = fastest(bench, QStringLiteral("up"), QStringLiteral("whole"));

    const qint64 gap = bench.slowReadGap();
    const std::vector<double> pageCancels = repeated([&bench] { return bench.pageCancel(); });
    const std::vector<double> hostCancels = repeated([&bench] { return bench.hostCancel(); });

    std::printf("\nStreams, Qt %s\n", qVersion());
    std::printf("4 GiB (host rise target <= 64 MiB, timer lateness target <= 20 ms):\n");
    printLarge("host -> page", down);
    printLarge("page -> host", up);
    std::printf("128 MiB, best of %d (target stream/whole >= 0.8):\n", ratioRounds);
    printRatio("host -> page", downStream, downWhole);
    printRatio("page -> host", upStream, upWhole);
    const qint64 bound = windowBytes + chunkBytes + chunkBytes;
    std::printf("Page reading at 10 MiB/s: source ahead of the page by at most %.2f MiB (bound "
                "%.0f MiB: window + chunk + one chunk read between the page's counts) (%s)\n",
                mebibytes(double(gap)), mebibytes(double(bound)),
                verdict(gap >= 0 && gap <= bound));
    std::printf("Cancel, %d rounds (target median <= 100 ms):\n", cancelRounds);
    printCancel("page reader.cancel() -> source deleted", pageCancels);
    printCancel("host deletes ByteStream -> page cancel()", hostCancels);
    const bool right = down.right && up.right && downStream.right && downWhole.right &&
                       upStream.right && upWhole.right && gap >= 0;
    return right ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Bench bench;
    if (!bench.ready) {
        std::fprintf(stderr, "the page did not start\n");
        return 1;
    }
    return runAll(bench);
}
