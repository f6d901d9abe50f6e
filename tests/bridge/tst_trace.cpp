// The bridge's trace as a test reads it: one event per request, later answers as slices with
// their progress notices and cancels, pushes and broadcasts, each with its name and sizes and
// never a byte of a payload; and a trace whose process died still loads.

#include "Bridge.h"

#include <KorvelTest.h>
#include <PendingReply.h>
#include <Trace.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// In every payload of the tests, and so never in a trace.
const char *const marker = "MARKER-7f3a";

// What a row's module does with a request, with its bridge at hand.
using Handler = std::function<bool(Bridge &, const std::string &, json &)>;
// What a row does once its requests have been answered.
using After = std::function<void(Bridge &)>;

// the handle of the request that a row's module deferred last
PendingReply deferred;

// Id 0 stands for no id and leaves the member out, so only the rows whose handler defers pass one.
// The marker goes along as the data of the request, so that a payload copied into a trace would be
// found by it.
QString request(const char *event, qint64 id = 0)
{
    json text = {{"module", "m"}, {"event", event}, {"data", marker}};
    if (id != 0)
        text["id"] = id;
    return compact(text);
}

// Counts UTF-8 bytes, not QString's UTF-16 units, and gives them as decimal text ready for an
// expected line: "{}" becomes "2".
QString bytes(const QString &text)
{
    return QString::number(text.toUtf8().size());
}

// One line per event of \a events, without times and ids: "<ph> <cat> <name> <args>".
QStringList outline(const QJsonArray &events)
{
    QStringList lines;
    for (const QJsonValue &value : events) {
        const QJsonObject event = value.toObject();
        // Metadata events are left out, so the rows list traffic only and a comparison with an
        // empty list still holds when such events are in the file.
        if (event.value(QStringLiteral("ph")).toString() == QLatin1String("M"))
            continue;
        // QJsonObject keeps its members sorted by key, so the args come out alphabetically
        // whatever order the trace wrote them in. The expected lines are spelled in that order.
        lines << event.value(QStringLiteral("ph")).toString() + QLatin1Char(' ') +
                     event.value(QStringLiteral("cat")).toString() + QLatin1Char(' ') +
                     event.value(QStringLiteral("name")).toString() + QLatin1Char(' ') +
                     QString::fromUtf8(QJsonDocument(event.value(QStringLiteral("args")).toObject())
                                           .toJson(QJsonDocument::Compact));
    }
    return lines;
}

// The line that outline() gives for a request's slice, with the sizes worked out from the two
// texts themselves. An answer of "{}" gives "bytesOut":2. The origin is empty, as these tests call
// the bridge directly.
QString requestLine(const QString &name, const QString &in, const QString &out, bool failed)
{
    return QStringLiteral("X request ") + name + QStringLiteral(" {\"bytesIn\":") + bytes(in) +
           QStringLiteral(",\"bytesOut\":") + bytes(out) + QStringLiteral(",\"failed\":") +
           QLatin1String(failed ? "true" : "false") + QStringLiteral(",\"origin\":\"\"}");
}

// A file that cannot be opened reads as empty text. That is no JSON array, so the strict checks
// fail on it without a separate test for the file.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// QtTest keeps the cells of a data table by meta type, so addColumn() and QFETCH need both
// function types declared, at global scope and ahead of the test class.
Q_DECLARE_METATYPE(Handler)
Q_DECLARE_METATYPE(After)

class TraceTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each row too. One temporary directory serves them all, so every test traces to
    // the same path.
    void init()
    {
        QVERIFY(directory.isValid());
        path = directory.filePath(QStringLiteral("trace.json"));
    }

    // Runs also after a row that a failed check ended early, so no trace stays active for the next
    // one. The global handle is reset, as it would otherwise outlast the bridge of its row.
    void cleanup()
    {
        Trace::stop();
        deferred = PendingReply();
    }

    void events_data()
    {
        QTest::addColumn<Handler>("handler");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<After>("after");
        QTest::addColumn<QStringList>("expected");

        const After nothing = [](Bridge &) {};
        const Handler answer = [](Bridge &, const std::string &, json &request) {
            request["response"] = marker;
            return true;
        };
        const Handler fail = [](Bridge &, const std::string &, json &request) {
            request["error"] = marker;
            return true;
        };
        // The handle goes into the global because the request has to return before anything can
        // answer it later; the row's "after" then resolves, rejects or cancels through it or the
        // bridge.
        const Handler defer = [](Bridge &, const std::string &, json &request) {
            deferred = EventModule::deferReply(request);
            return true;
        };
        const Handler push = [](Bridge &bridge, const std::string &, json &) {
            bridge.module.send("note", marker);
            return true;
        };
        const Handler broadcast = [](Bridge &bridge, const std::string &, json &) {
            bridge.module.broadcast("news", marker);
            return true;
        };
        // The messages in which a later answer to request 1 goes out. Only their compact sizes
        // enter the expected lines, so each member counts, but not the order they are listed in
        // here.
        const json answered = {{"data", marker}, {"module", "m"}, {"reply", 1}};
        const json failed = {{"error", marker}, {"module", "m"}, {"reply", 1}};
        const json progress = {{"data", marker}, {"module", "m"}, {"progress", 1}};
        const QString pending = QStringLiteral("{\"pending\":1}");

        QTest::newRow("answered") << answer << QStringList{request("ask")} << nothing
                                  << QStringList{requestLine(QStringLiteral("m.ask"),
                                                             request("ask"),
                                                             compact({{"data", marker}}), false)};
        // An answer with an "error" member marks the slice as failed, though the handler itself
        // returned true.
        QTest::newRow("failed") << fail << QStringList{request("ask")} << nothing
                                << QStringList{requestLine(QStringLiteral("m.ask"), request("ask"),
                                                           compact({{"error", marker}}), true)};
        // The slice is named after the module that the request asks for, even when no such module
        // exists to take it.
        const QString unknown =
            compact({{"module", "nowhere"}, {"event", "ask"}, {"data", marker}});
        QTest::newRow("unknown module")
            << answer << QStringList{unknown} << nothing
            << QStringList{requestLine(QStringLiteral("nowhere.ask"), unknown,
                                       QStringLiteral("{\"error\":\"can't find module handler\"}"),
                                       true)};
        // The bare marker is no JSON, so there is no module or event to name the slice after. The
        // text itself must not appear in its place.
        const QString notJson = QString::fromLatin1(marker);
        QTest::newRow("not JSON")
            << answer << QStringList{notJson} << nothing
            << QStringList{requestLine(QStringLiteral("(no module)"), notJson,
                                       QStringLiteral("{\"error\":\"request is not valid JSON\"}"),
                                       true)};
        // The row's handler would answer with the marker, yet the answer expected is "{}": a
        // context menu request does not come back with what that handler sets.
        QTest::newRow("context menu")
            << answer << QStringList{request("context-menu")} << nothing
            << QStringList{requestLine(QStringLiteral("m.context-menu"), request("context-menu"),
                                       QStringLiteral("{}"), false)};
        // File order, not start order: "b" is written while the module defers, and the request's
        // own slice only when its handling has ended with the "pending" answer. "n" and "e" follow
        // once the handle is used.
        QTest::newRow("later answer with progress")
            << defer << QStringList{request("ask", 1)} << After([](Bridge &) {
                   deferred.progress(marker);
                   deferred.resolve(marker);
               })
            << QStringList{QStringLiteral("b later m.ask {}"),
                           requestLine(QStringLiteral("m.ask"), request("ask", 1), pending, false),
                           QStringLiteral("n later progress {\"bytes\":") +
                               bytes(compact(progress)) + QLatin1Char('}'),
                           QStringLiteral("e later m.ask {\"bytes\":") + bytes(compact(answered)) +
                               QStringLiteral(",\"failed\":false}")};
        QTest::newRow("later failure")
            << defer << QStringList{request("ask", 1)}
            << After([](Bridge &) { deferred.reject(marker); })
            << QStringList{QStringLiteral("b later m.ask {}"),
                           requestLine(QStringLiteral("m.ask"), request("ask", 1), pending, false),
                           QStringLiteral("e later m.ask {\"bytes\":") + bytes(compact(failed)) +
                               QStringLiteral(",\"failed\":true}")};
        // A cancel is a request text of its own. Its notice and the end of the cancelled request
        // are written while it is handled, so its slice comes last, and without a module to name
        // it.
        const QString cancel = QStringLiteral("{\"cancel\":1}");
        QTest::newRow("cancelled by the page")
            << defer << QStringList{request("ask", 1)}
            << After([cancel](Bridge &bridge) { bridge.reply(cancel); })
            << QStringList{
                   QStringLiteral("b later m.ask {}"),
                   requestLine(QStringLiteral("m.ask"), request("ask", 1), pending, false),
                   QStringLiteral("n later cancel {}"),
                   QStringLiteral("e later m.ask {\"cancelled\":true}"),
                   requestLine(QStringLiteral("(no module)"), cancel, QStringLiteral("{}"), false)};
        // The module sends from inside its handler, so the push stands before the slice of the
        // request that caused it. That request gets no data of its own and is answered with "{}".
        const QString note = compact({{"data", marker}, {"event", "note"}, {"module", "m"}});
        QTest::newRow("push") << push << QStringList{request("ask")} << nothing
                              << QStringList{QStringLiteral("i push m.note {\"bytes\":") +
                                                 bytes(note) + QStringLiteral(",\"pages\":1}"),
                                             requestLine(QStringLiteral("m.ask"), request("ask"),
                                                         QStringLiteral("{}"), false)};
        // On the wire a broadcast is addressed to module "*", and its size is counted from that
        // text, but the trace names the module that sent it: "m.news".
        const QString news = compact({{"data", marker}, {"event", "news"}, {"module", "*"}});
        QTest::newRow("broadcast")
            << broadcast << QStringList{request("ask")} << nothing
            << QStringList{QStringLiteral("i broadcast m.news {\"bytes\":") + bytes(news) +
                               QStringLiteral(",\"pages\":1}"),
                           requestLine(QStringLiteral("m.ask"), request("ask"),
                                       QStringLiteral("{}"), false)};
    }

    void events()
    {
        QFETCH(Handler, handler);
        QFETCH(QStringList, requests);
        QFETCH(After, after);
        QFETCH(QStringList, expected);

        // The handler needs the bridge, and the bridge takes the handler in its constructor. The
        // pointer closes the circle and has to be set before the first reply().
        Bridge *self = nullptr;
        Bridge bridge([&self, handler](const std::string &event, json &request) {
            return handler(*self, event, request);
        });
        self = &bridge;
        QVERIFY(Trace::start(path));
        QVERIFY(Trace::isActive());
        for (const QString &text : requests)
            bridge.reply(text);
        after(bridge);
        // Queued deliveries get two passes of the event loop while the trace is still active; what
        // happens after stop() is not recorded.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        Trace::stop();
        QVERIFY(!Trace::isActive());

        // Searches the raw text, so the marker is also caught in the parts that outline() drops,
        // such as ids and metadata.
        const QString written = readAll(path);
        QVERIFY2(!written.contains(QLatin1String(marker)), qPrintable(written));
        // strict JSON once stopped, closing bracket and all
        QJsonParseError error;
        QVERIFY2(QJsonDocument::fromJson(written.toUtf8(), &error).isArray(),
                 qPrintable(error.errorString()));
        QCOMPARE(outline(KorvelTest::traceEvents(path)), expected);
    }

    // The members that every event has: real ids of the process and thread, and times in
    // microseconds that a viewer can place.
    void eventsHaveProcessThreadAndTimes()
    {
        Bridge bridge(echoData());
        QVERIFY(Trace::start(path));
        bridge.reply(request("ask"));
        bridge.reply(request("ask"));
        Trace::stop();
        const QJsonArray events = KorvelTest::traceEvents(path);
        // The two request slices come first. The loop leaves the third event alone, as it is not
        // one of the requests sent here.
        QCOMPARE(events.size(), 3);
        double previous = 0;
        for (int index = 0; index < 2; ++index) {
            const QJsonObject event = events.at(index).toObject();
            QCOMPARE(event.value(QStringLiteral("pid")).toInt(),
                     int(QCoreApplication::applicationPid()));
            // The kernel's thread id. The test runs on the main thread, where Linux makes it equal
            // to the process id.
            QCOMPARE(event.value(QStringLiteral("tid")).toInt(), int(::syscall(SYS_gettid)));
            const double ts = event.value(QStringLiteral("ts")).toDouble();
            // With 0 as the first value to beat, this asks for a positive time on the first event
            // and a strictly later one on the second.
            QVERIFY(ts > previous);
            QVERIFY(event.value(QStringLiteral("dur")).toDouble() >= 0);
            previous = ts;
        }
    }

    void offTracesNothing()
    {
        // Starting and stopping first leaves a file to load, so the empty list shows that the
        // request was not recorded rather than that there was nothing to read.
        Bridge bridge(echoData());
        QVERIFY(Trace::start(path));
        Trace::stop();
        bridge.reply(request("ask"));
        QCOMPARE(outline(KorvelTest::traceEvents(path)), QStringList());
    }

    void startFailsOnUnwritableFile()
    {
        // The directory "missing" is not created by the test, so the file has nowhere to go. A
        // failed start must also leave the trace inactive.
        QVERIFY(!Trace::start(directory.filePath(QStringLiteral("missing/trace.json"))));
        QVERIFY(!Trace::isActive());
    }

    void startedByTheEnvironment()
    {
        // The variable is set for a child process only, so the trace there starts without any call
        // from this test, and the test's own environment stays as it was.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVEL_TRACE"), path);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(KORVEL_TRACE_CHILD), {QStringLiteral("exit")});
        QVERIFY(child.waitForFinished(30000));
        // An exit code has a meaning only after a normal exit, so the status is checked first.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // closed at exit: strict JSON
        QVERIFY(QJsonDocument::fromJson(readAll(path).toUtf8()).isArray());
        // Looks for one line among whatever else the child traced. The request text has 28 bytes
        // and the answer 2, so the args are
        // {"bytesIn":28,"bytesOut":2,"failed":false,"origin":""}.
        QVERIFY(outline(KorvelTest::traceEvents(path))
                    .contains(requestLine(QStringLiteral("m.ask"),
                                          QStringLiteral("{\"module\":\"m\",\"event\":\"ask\"}"),
                                          QStringLiteral("{}"), false)));
    }

    // A process killed in the middle of its requests leaves every event up to then.
    void crashLeavesLoadableTrace_data()
    {
        // Passed to the child as its argument. SIGKILL cannot be caught, so in that row nothing
        // can be written at the moment of death: the events have to be in the file already.
        QTest::addColumn<QString>("how");
        QTest::newRow("abort") << QStringLiteral("abort");
        QTest::newRow("kill -9") << QStringLiteral("kill");
    }

    void crashLeavesLoadableTrace()
    {
        QFETCH(QString, how);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVEL_TRACE"), path);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(KORVEL_TRACE_CHILD), {how});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // No closing bracket shows that the trace was cut short and not stopped. Empty text would
        // pass here as well; the count of events below rules that out.
        QVERIFY(!readAll(path).trimmed().endsWith(QLatin1Char(']')));
        // Read with the kit's loader and not as strict JSON, since the array is still open.
        const QJsonArray events = KorvelTest::traceEvents(path);
        QVERIFY2(events.size() >= 100, qPrintable(KorvelTest::lastFailure()));
        QCOMPARE(events.first().toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("m.ask"));
    }

private:
    // Shared by all tests and removed with its contents when the test object goes.
    QTemporaryDir directory;
    QString path;
};

QTEST_MAIN(TraceTest)
#include "tst_trace.moc"
