// Streams between real pages of a real web engine and the host: both ways, in every kind of
// message and shape, with cancel and failure from either side, and the doors that stay shut to
// every document but the stream's own.

#include "StreamModule.h"

#include <KorvelTest.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QWebEnginePage>
#include <QWebSocket>
#include <QtTest>

#include <memory>

#include <signal.h>

using nlohmann::json;

namespace {

// Bounds the wait for window.ready, while the next limit is the default for every script. A script
// that moves a whole stream, such as the 20 MiB rows, must therefore finish within those 30
// seconds.
constexpr int loadTimeoutMs = 30000;
constexpr int streamTimeoutMs = 30000;

// The page comes from the resource system, so its origin is "qrc:". The last test rows about local
// sockets present that same origin when they play the page.
const QUrl pageUrl(QStringLiteral("qrc:///transport/streams.html"));

// What the module answers for a stream of \a size bytes of \a seed.
QString sumText(qint64 size, unsigned seed)
{
    // The comparison is by text, so key order counts. nlohmann's json writes the keys of an object
    // sorted, and the answer has to come back through the page's JSON.stringify in that same
    // order.
    return QString::fromStdString(streams::patternSum(size, seed).dump());
}

// What the page's outcomeOf() says of the same stream.
QString pageSum(qint64 size, unsigned seed)
{
    // Written out by hand because the page's text has "size" before "hash", the reverse of the
    // sorted order that dump() gives. Comparing a page outcome with sumText() would fail even for
    // the right bytes.
    const json sum = streams::patternSum(size, seed);
    return QStringLiteral(R"({"size":%1,"hash":"%2"})")
        .arg(size)
        .arg(QString::fromStdString(sum["hash"].get<std::string>()));
}

// A shown view of the test page with the module "streams".
struct StreamView
{
    StreamView()
        : view(pageUrl, false, nullptr)
        , module(new StreamModule)
    {
        view.getWebEventDispatch()->addEventModule(module);
        view.resize(300, 200);
        // A page counts as visible only while its view is shown, and a browser engine may slow the
        // timers of a hidden page. Some scripts here poll with setTimeout.
        view.show();
    }

    bool waitUntilReady()
    {
        return KorvelTest::waitUntil(&view, QStringLiteral("window.ready === true"), loadTimeoutMs);
    }

    // A script that gives a promise is waited for, and the result is what it resolves to. Scripts
    // that start something meant to go on running therefore end in a plain true, so that the test
    // gets control back while the stream is still open.
    QVariant js(const QString &script, int timeoutMs = streamTimeoutMs)
    {
        return KorvelTest::evaluate(&view, script, timeoutMs);
    }

    QString text(const QString &script) { return js(script).toString(); }

    bool reload()
    {
        // The flag is cleared in the old document first. Otherwise waitUntilReady() could see the
        // old document's true before the new one has replaced it, and the test would go on with a
        // page about to vanish.
        js(QStringLiteral("window.ready = false"));
        view.reload();
        return waitUntilReady();
    }

    WebEngineView view;
    StreamModule *const module;
};

// What the page's request for \a event of "streams" with \a data gave: its answer as JSON text,
// or "error: <message>".
QString request(const QString &event, const QString &data)
{
    // The two-argument arg() fills both places in one pass, so a percent sign in the data is not
    // taken for a place of its own. An event without an answer gives the text "undefined", since
    // String() is applied to what JSON.stringify returns for undefined.
    return QStringLiteral(
               "client.request('streams', '%1', %2).then("
               "(answer) => String(JSON.stringify(answer)), (error) => 'error: ' + error.message)")
        .arg(event, data);
}

} // namespace

// Qt Test runs these slots in the order of their declaration, and nearly all of them share the two
// views and their modules. What one test leaves in module->sent, held or abortedWith is what the
// next one finds, so the tests wait for a source to go, or clear a field, before they rely on it.
class tst_Streams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageStreamsReachTheModule_data();
    void pageStreamsReachTheModule();
    void hostStreamsReachThePage_data();
    void hostStreamsReachThePage();
    void severalStreamsAtOnce();
    void theHostReadsAtThePagesPace();
    void thePageSendsAtTheHostsPace();
    void cancelEndsTheOtherSide_data();
    void cancelEndsTheOtherSide();
    void failuresReachTheOtherSide_data();
    void failuresReachTheOtherSide();
    void aSourceGoneBeforeItsEndFailsThePage_data();
    void aSourceGoneBeforeItsEndFailsThePage();
    void aStreamInABroadcastIsDropped();
    void streamsEndWithTheirDocument_data();
    void streamsEndWithTheirDocument();
    void streamsReachOnlyTheirDocument_data();
    void streamsReachOnlyTheirDocument();
    void aPageThatBreaksTheWindowIsCutOff();

private:
    // The page whose streams are tested. The second view, below, is a document that must neither
    // receive those streams nor be able to open them.
    std::unique_ptr<StreamView> own;
    std::unique_ptr<StreamView> other;
};

void tst_Streams::initTestCase()
{
    // Both views are made before either is waited for, so the two pages load side by side.
    own = std::make_unique<StreamView>();
    other = std::make_unique<StreamView>();
    QVERIFY(own->waitUntilReady());
    QVERIFY(other->waitUntilReady());
}

void tst_Streams::cleanupTestCase()
{
    other.reset();
    own.reset();
}

void tst_Streams::pageStreamsReachTheModule_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("kind");
    // Zero stands for no particular chunk size; the test then passes 100000.
    QTest::addColumn<qint64>("chunk");
    // The size that the module should see as expectedSize, or -1 when the page's stream does not
    // tell its size in advance.
    QTest::addColumn<qint64>("declared");

    QTest::newRow("empty") << qint64(0) << "uint8" << qint64(0) << qint64(-1);
    QTest::newRow("one byte") << qint64(1) << "uint8" << qint64(0) << qint64(-1);
    QTest::newRow("ArrayBuffers, more than a message")
        << qint64((1 << 20) + 3) << "arraybuffer" << qint64(300000) << qint64(-1);
    QTest::newRow("DataViews") << qint64(500000) << "dataview" << qint64(70000) << qint64(-1);
    // 20 MiB against a window of 8 MiB: the page can finish only if the host keeps granting room
    // as it reads. A host that never did so would leave the stream stuck with 12 MiB to go.
    QTest::newRow("views of one buffer, beyond the window")
        << qint64(20 << 20) << "views" << qint64(1 << 16) << qint64(-1);
    // A chunk of 12 MiB can never fit the 8 MiB window whole, so it has to go out in parts.
    // Waiting for room for all of it would wait forever.
    QTest::newRow("one chunk larger than the window")
        << qint64(12 << 20) << "uint8" << qint64(12 << 20) << qint64(-1);
    QTest::newRow("a File, its size declared")
        << qint64(3 << 20) << "file" << qint64(0) << qint64(3 << 20);
}

void tst_Streams::pageStreamsReachTheModule()
{
    QFETCH(qint64, size);
    QFETCH(QString, kind);
    QFETCH(qint64, chunk);
    QFETCH(qint64, declared);
    // The seed 3 is fixed here and must match the one given to sumText() below. The row "one
    // byte", for example, becomes patternStream('p', 1, 3, 'uint8', 100000).
    const QString stream = QStringLiteral("patternStream('p', %1, 3, '%2', %3)")
                               .arg(size)
                               .arg(kind)
                               .arg(chunk ? chunk : 100000);
    QCOMPARE(own->text(request(QStringLiteral("sum"), QStringLiteral("{body: %1}").arg(stream))),
             sumText(size, 3));
    // Read after the answer has come, when the module has certainly seen the stream.
    QCOMPARE(own->module->expectedSize, declared);
}

void tst_Streams::hostStreamsReachThePage_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("sequential");
    QTest::addColumn<qint64>("declared");

    QTest::newRow("empty, in a reply") << "send" << qint64(0) << false << qint64(-1);
    QTest::newRow("one byte, sequential") << "send" << qint64(1) << true << qint64(1);
    QTest::newRow("beyond the window, in a reply")
        << "send" << qint64(20 << 20) << false << qint64(20 << 20);
    // 3145735 bytes, seven more than 3 MiB, so the end of the stream does not fall on a whole MiB.
    QTest::newRow("sequential, in a later answer")
        << "send-later" << qint64((3 << 20) + 7) << true << qint64(-1);
    QTest::newRow("in a progress notice")
        << "send-progress" << qint64(100000) << false << qint64(-1);
    QTest::newRow("in a push") << "push" << qint64(2 << 20) << true << qint64(-1);
}

void tst_Streams::hostStreamsReachThePage()
{
    QFETCH(QString, event);
    QFETCH(qint64, size);
    QFETCH(bool, sequential);
    QFETCH(qint64, declared);
    // The flag is spelled out as true or false because arg() would write a bool as 1 or 0.
    const QString data = QStringLiteral("{size: %1, seed: 5, sequential: %2, declare: %3}")
                             .arg(size)
                             .arg(sequential ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(declared);
    QString outcome;
    if (event == QLatin1String("push")) {
        // Emptied before the request, since a push is not tied to the answer and may arrive before
        // or after it. The page then looks every 5 ms until the first push is there, and gives its
        // outcome.
        own->js(QStringLiteral("pushes = []"));
        own->js(request(event, data));
        outcome = own->text(
            QStringLiteral("new Promise((resolve) => { const look = () => pushes.length ? "
                           "pushes[0].then(resolve) : setTimeout(look, 5); look(); })"));
    } else if (event == QLatin1String("send-progress")) {
        // The outcome is taken from the notice and not from the reply. Nothing rejects this
        // promise, so a notice that never comes shows as a timeout of the script.
        outcome = own->text(QStringLiteral("new Promise((resolve) => client.request('streams', "
                                           "'send-progress', %1, {onProgress: (data) => "
                                           "resolve(outcomeOf(data.body))}))")
                                .arg(data));
    } else {
        outcome = own->text(
            QStringLiteral("client.request('streams', '%1', %2).then((a) => outcomeOf(a.body))")
                .arg(event, data));
    }
    QCOMPARE(outcome, pageSum(size, 5));
    // The pointer turns null once the host has deleted the source. Waiting for that proves that a
    // finished stream leaves nothing behind, and keeps the next row from meeting this row's
    // source.
    QVERIFY(KorvelTest::waitFor([this] { return own->module->sent.isNull(); }));
}

// Two streams each way in one request and its answer, beside a binary value, nested.
void tst_Streams::severalStreamsAtOnce()
{
    // The paths under "at" tell the module where to look: /data/a/1/b is the field b of the second
    // element of a. The two streams differ in size and seed, so streams that changed places would
    // give the wrong sums.
    const QString sums = own->text(request(
        QStringLiteral("sum"),
        QStringLiteral("{a: [1, {b: patternStream('x', 3000000, 1, 'uint8')}], "
                       "bytes: new Uint8Array(100000), c: patternStream('y', 70000, 2, 'views', "
                       "1000), at: ['/data/a/1/b', '/data/c']}")));
    QCOMPARE(sums, QStringLiteral("[%1,%2]").arg(sumText(3000000, 1), sumText(70000, 2)));
    // Promise.all reads both streams at the same time, so both have to make progress while the
    // other is open.
    const QString both = own->text(QStringLiteral(
        "client.request('streams', 'send-two', {size: 1500000, seed: 4}).then((a) => "
        "Promise.all([outcomeOf(a.a.b[0]), outcomeOf(a.c)])).then((s) => s.join(' '))"));
    QCOMPARE(both, pageSum(1500000, 4) + QLatin1Char(' ') + pageSum(1500000, 4));
}

// The page reads 1 MiB and stops: the host has read no more than the window and a chunk ahead.
void tst_Streams::theHostReadsAtThePagesPace()
{
    // The reader is kept in window.slow so that later scripts can read on from it. At 100000000
    // bytes the source is far larger than the limit checked below and cannot have ended by itself.
    own->js(QStringLiteral("client.request('streams', 'send', {size: 100000000, seed: 1})"
                           ".then((a) => { window.slow = a.body.getReader(); return slow.read(); })"
                           ".then(() => true)"));
    QVERIFY(
        KorvelTest::waitFor([this] { return own->module->sent && own->module->sent->made > 0; }));
    // a round trip more, so that every credit the page sent has come
    own->js(QStringLiteral("slow.read().then(() => slow.read())"));
    own->js(QStringLiteral("raw('{}')"));
    QVERIFY(own->module->sent);
    // Three reads of at most 1 MiB, the window of 8 MiB and one chunk of 1 MiB make 12582912
    // bytes. A host that ignored the page's pace would run on towards 100000000.
    QVERIFY2(own->module->sent->made <= (3 << 20) + (8 << 20) + (1 << 20),
             qPrintable(QString::number(own->module->sent->made)));
    // Ends the stream in the shared page, and checks that a cancel in mid-stream makes the host
    // delete its source.
    own->js(QStringLiteral("slow.cancel()"));
    QVERIFY(KorvelTest::waitFor([this] { return own->module->sent.isNull(); }));
}

// The host holds the stream and reads nothing: the page's stream is pulled no further than the
// window ahead.
void tst_Streams::thePageSendsAtTheHostsPace()
{
    own->js(request(QStringLiteral("hold"),
                    QStringLiteral("{body: patternStream('held', 100000000, 1, 'uint8', 65536)}")));
    QVERIFY(KorvelTest::waitFor([this] { return own->module->held != nullptr; }));
    // Waits until the page has nearly filled the window of 8388608 bytes. Without this the upper
    // limit below would also hold for a page that had hardly begun to send.
    QVERIFY(KorvelTest::waitUntil(&own->view, QStringLiteral("heard['held sent'] > 8000000")));
    // a while longer: each round trip lets the page's pump run
    for (int i = 0; i < 20; ++i)
        own->js(QStringLiteral("raw('{}')"));
    const qint64 sent = own->js(QStringLiteral("heard['held sent']")).toLongLong();
    // One chunk of 65536 bytes is allowed on top of the window, as the page may have pulled a
    // chunk that still waits for room: 8454144 bytes at most.
    QVERIFY2(sent <= (8 << 20) + 65536, qPrintable(QString::number(sent)));
    QVERIFY(own->module->held->bytesAvailable() <= (8 << 20) + 65536);
    // read it all: the page sends on, and the stream ends with the right bytes
    streams::Sum sum;
    ByteStream *held = own->module->held;
    QVERIFY(KorvelTest::waitFor(
        [&] {
            // Each call takes all that has arrived and returns to the event loop, which has to run
            // for the page to get room and send more. A read of 0 only means nothing is there yet;
            // atEnd() alone tells that the stream is over.
            char buffer[1 << 16];
            qint64 length;
            while ((length = held->read(buffer, sizeof buffer)) > 0)
                sum.add(buffer, length);
            return held->atEnd();
        },
        60000));
    QCOMPARE(QString::fromStdString(sum.toJson().dump()), sumText(100000000, 1));
    // The test disposes of the held stream itself. The next test that waits for module->held to be
    // set must not find this one.
    delete held;
}

void tst_Streams::cancelEndsTheOtherSide_data()
{
    QTest::addColumn<QString>("how");
    // The beginning of what the page's source is told, not the whole text. It is empty for the
    // reader row, which returns before the comparison.
    QTest::addColumn<QString>("pageHears");

    QTest::newRow("the page's reader cancels a host stream") << "reader"
                                                             << "";
    QTest::newRow("the host closes a page stream") << "close"
                                                   << "cancelled: the host closed the stream";
    QTest::newRow("the host deletes a page stream") << "delete"
                                                    << "cancelled: the host closed the stream";
    // refused before its connection could come: the page cannot hear why
    QTest::newRow("no module takes a page stream") << "untaken"
                                                   << "cancelled";
    QTest::newRow("the page aborts the request") << "abort"
                                                 << "cancelled";
}

void tst_Streams::cancelEndsTheOtherSide()
{
    QFETCH(QString, how);
    QFETCH(QString, pageHears);
    StreamModule &module = *own->module;
    if (how == QLatin1String("reader")) {
        // The page gives up once it has 1000000 bytes. The first message already brings 1 MiB,
        // which is why the outcome is exactly 1048576 and not the limit.
        QCOMPARE(
            own->text(QStringLiteral("client.request('streams', 'send', {size: 50000000}).then("
                                     "(a) => outcomeOf(a.body, 1000000))")),
            QStringLiteral(R"({"size":1048576,"cancelled":true})"));
        QVERIFY(KorvelTest::waitFor([&] { return module.sent.isNull(); }));
        return;
    }
    const QString stream = QStringLiteral("patternStream('c', 100000000, 1, 'uint8')");
    if (how == QLatin1String("untaken")) {
        QCOMPARE(
            own->text(request(QStringLiteral("ignore"), QStringLiteral("{body: %1}").arg(stream))),
            QStringLiteral("undefined"));
    } else if (how == QLatin1String("abort")) {
        module.cancelled = false;
        // The comma expression ends in true, so the script returns while the request is still
        // running. The controller is kept in window.abort for the later script, and the expected
        // rejection is swallowed.
        own->js(QStringLiteral("(window.abort = new AbortController(), client.request('streams', "
                               "'sum', {body: %1}, {signal: abort.signal}).catch(() => {}), true)")
                    .arg(stream));
        // The abort has to hit a stream that the module is already reading, not a request still on
        // its way.
        QVERIFY(KorvelTest::waitFor([&] { return module.summed != nullptr; }));
        own->js(QStringLiteral("abort.abort()"));
        // An abort has two effects on the host, checked one after the other: the request is
        // cancelled, and its stream fails with a reason.
        QVERIFY(KorvelTest::waitFor([&] { return module.cancelled; }));
        QVERIFY(KorvelTest::waitFor([&] { return !module.abortedWith.isEmpty(); }));
        QCOMPARE(module.abortedWith, QStringLiteral("the page cancelled the stream"));
    } else {
        own->js(request(QStringLiteral("hold"), QStringLiteral("{body: %1}").arg(stream)));
        QVERIFY(KorvelTest::waitFor([&] { return module.held != nullptr; }));
        if (how == QLatin1String("close"))
            module.held->close();
        else
            delete module.held;
    }
    QVERIFY2(KorvelTest::waitUntil(&own->view, QStringLiteral("heard.c !== 'open'")),
             qPrintable(own->text(QStringLiteral("heard.c"))));
    QVERIFY2(own->text(QStringLiteral("String(heard.c)")).startsWith(pageHears),
             qPrintable(own->text(QStringLiteral("String(heard.c)"))));
}

void tst_Streams::failuresReachTheOtherSide_data()
{
    // Whole scripts, because the failure shows in different places: a page stream that fails makes
    // the request fail, while a host stream fails only when the page reads the body it was given.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("the page's stream errors")
        << request(
               QStringLiteral("sum"),
               QStringLiteral("{body: patternStream('f', 5000000, 1, 'uint8', 100000, 2000000)}"))
        << "error: the page's stream failed: boom";
    QTest::newRow("a chunk that is not bytes")
        << request(QStringLiteral("sum"),
                   QStringLiteral("{body: new ReadableStream({start(c) { c.enqueue('text'); }})}"))
        << "error: the page's stream gave a chunk that is not bytes";
    QTest::newRow("the host's source fails to read")
        << QStringLiteral("client.request('streams', 'send', {size: 5000000, failAt: 3000000})"
                          ".then((a) => outcomeOf(a.body))")
        << "error: Korvel: the disk went away";
    // A declared size is binding in both directions. Here the source ends 1000 bytes short, and in
    // the next row it has 1000 too many; each is a failure, not a shorter or a cut stream.
    QTest::newRow("the host's source gives fewer bytes than declared")
        << QStringLiteral("client.request('streams', 'send', {size: 1000, declare: 2000})"
                          ".then((a) => outcomeOf(a.body))")
        << "error: Korvel: the host's source ended before its size";
    QTest::newRow("the host's source gives more bytes than declared")
        << QStringLiteral("client.request('streams', 'send', {size: 3000, declare: 2000})"
                          ".then((a) => outcomeOf(a.body))")
        << "error: Korvel: the host's source gave more bytes than its size";
}

void tst_Streams::failuresReachTheOtherSide()
{
    QFETCH(QString, script);
    QFETCH(QString, outcome);
    QCOMPARE(own->text(script), outcome);
}

void tst_Streams::aSourceGoneBeforeItsEndFailsThePage_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("closed") << false;
    QTest::newRow("deleted") << true;
}

// Never a shorter stream that looks whole: the page's reader fails.
void tst_Streams::aSourceGoneBeforeItsEndFailsThePage()
{
    QFETCH(bool, deleted);
    // 50000000 bytes are far beyond the window, so after a single read the source cannot have
    // reached its end when it is closed or deleted.
    own->js(QStringLiteral("client.request('streams', 'send', {size: 50000000, sequential: true})"
                           ".then((a) => { window.gone = a.body.getReader(); return gone.read(); })"
                           ".then(() => true)"));
    QVERIFY(own->module->sent);
    if (deleted)
        delete own->module->sent;
    else
        own->module->sent->close();
    // Reads on through whatever was already under way until the failure appears. A stream that
    // wrongly ended as if whole would give "done", which then shows in the failed comparison.
    QCOMPARE(
        own->text(QStringLiteral("(async () => { for (;;) { const r = await gone.read();"
                                 " if (r.done) return 'done'; } })().catch((e) => e.message)")),
        QStringLiteral("Korvel: the host's source was closed before its end"));
}

void tst_Streams::aStreamInABroadcastIsDropped()
{
    // Both pages are emptied of earlier pushes, since a broadcast is meant for every view and must
    // be found in neither.
    own->js(QStringLiteral("pushes = []"));
    other->js(QStringLiteral("pushes = []"));
    // Has to be set before the request that causes the warning. It also makes the test fail if the
    // warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("broadcast.*stream")));
    QCOMPARE(own->text(request(QStringLiteral("broadcast"), QStringLiteral("{size: 10}"))),
             QStringLiteral("undefined"));
    // Dropping the message must also dispose of the source that it carried.
    QVERIFY(KorvelTest::waitFor([this] { return own->module->sent.isNull(); }));
    // a round trip: a push would have come before its answer
    own->js(QStringLiteral("raw('{}')"));
    other->js(QStringLiteral("raw('{}')"));
    QCOMPARE(own->js(QStringLiteral("pushes.length")).toInt(), 0);
    QCOMPARE(other->js(QStringLiteral("pushes.length")).toInt(), 0);
}

void tst_Streams::streamsEndWithTheirDocument_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("a reload") << "reload";
    QTest::newRow("a navigation") << "navigation";
    QTest::newRow("a renderer that is killed") << "kill";
    QTest::newRow("the view deleted") << "delete";
}

void tst_Streams::streamsEndWithTheirDocument()
{
    QFETCH(QString, end);
    // A view of its own for each row, since the row destroys the document or the whole view, and
    // the shared ones are still needed.
    auto view = std::make_unique<StreamView>();
    QVERIFY(view->waitUntilReady());
    StreamModule &module = *view->module;
    // One stream to the page and one from it, both too long to finish, so that the end of the
    // document meets both directions under way.
    view->js(QStringLiteral("client.request('streams', 'send', {size: 100000000}).then((a) => {"
                            " window.reader = a.body.getReader(); return reader.read(); })"
                            ".then(() => true)"));
    view->js(QStringLiteral("(client.request('streams', 'sum', {body: patternStream('d', "
                            "100000000, 1, 'uint8', 65536)}).catch(() => {}), true)"));
    QVERIFY(KorvelTest::waitFor([&] { return module.summed && module.sent; }));
    // Copies that outlive the view: in the row "delete" nothing of the module may be touched after
    // view.reset(). The pointers turn null by themselves when their objects go.
    const QPointer<ByteStream> summed = module.summed;
    const QPointer<streams::PatternDevice> sent = module.sent;
    QString aborted;
    // Connected before the document ends, since the signal could otherwise pass unheard. The wait
    // below allows two seconds for both the abort and the disposal of the source.
    connect(summed, &ByteStream::aborted, this, [&](const QString &why) { aborted = why; });
    if (end == QLatin1String("reload"))
        view->view.reload();
    else if (end == QLatin1String("navigation"))
        view->view.load(QUrl(QStringLiteral("about:blank")));
    else if (end == QLatin1String("kill"))
        QVERIFY(::kill(static_cast<pid_t>(view->view.page()->renderProcessPid()), SIGKILL) == 0);
    else
        view.reset();
    // the page may close its side first as it goes: either way the stream has failed
    QVERIFY2(KorvelTest::waitFor([&] { return !aborted.isEmpty() && sent.isNull(); }, 2000),
             qPrintable(aborted + QStringLiteral(" source left: %1").arg(!sent.isNull())));
}

void tst_Streams::streamsReachOnlyTheirDocument_data()
{
    QTest::addColumn<QString>("who");
    QTest::newRow("another view names a stream ticket in its request") << "other request";
    QTest::newRow("its own document, reloaded, names a stream ticket") << "reloaded request";
    QTest::newRow("another view opens a host stream") << "other open";
    QTest::newRow("its own document, reloaded, opens a host stream") << "reloaded";
    QTest::newRow("a local process with a used ticket") << "local used";
    QTest::newRow("a local process with the wrong origin") << "local origin";
}

void tst_Streams::streamsReachOnlyTheirDocument()
{
    QFETCH(QString, who);
    // The rows speak to the dispatch directly, as a page's own messages would. Calling another
    // view's dispatch with this ticket plays a document that has somehow learned it.
    WebEventDispatch *dispatch = own->view.getWebEventDispatch();
    const auto answer = [](const QString &text) { return json::parse(text.toStdString()); };
    if (who.endsWith(QLatin1String("request"))) {
        // Reserves one stream of undeclared size. The request below then names its ticket by hand:
        // the body is null in the data, and the "binary" entry says what belongs at that place.
        const json reserved = answer(dispatch->msgToQt(QStringLiteral(R"({"streams":[-1]})")));
        const std::string ticket = reserved["streams"]["tickets"][0];
        const QString named =
            QStringLiteral(R"({"module":"streams","event":"hold","data":{"body":null},)"
                           R"("binary":[{"at":"/data/body","stream":"%1"}]})")
                .arg(QString::fromStdString(ticket));
        WebEventDispatch *naming = other->view.getWebEventDispatch();
        if (who == QLatin1String("reloaded request")) {
            // The view and its dispatch stay the same across the reload, so the refusal shows that
            // a ticket belongs to the document and not just to the view.
            QVERIFY(own->reload());
            naming = dispatch;
        }
        QCOMPARE(naming->msgToQt(named),
                 QStringLiteral(R"({"error":"binary value is not available"})"));
        return;
    }
    const json sent = answer(dispatch->msgToQt(
        QStringLiteral(R"({"module":"streams","event":"send","data":{"size":10}})")));
    const QString ticket = QString::fromStdString(sent["binary"][0]["stream"].get<std::string>());
    const QString open = QStringLiteral(R"({"stream":"%1"})").arg(ticket);
    if (who == QLatin1String("other open")) {
        // A foreign attempt is refused without using up the ticket: the rightful page can still
        // open the stream straight afterwards.
        QCOMPARE(other->view.getWebEventDispatch()->msgToQt(open),
                 QStringLiteral(R"({"error":"binary value is not available"})"));
        QVERIFY(dispatch->msgToQt(open).startsWith(QLatin1String(R"({"stream":{"port":)")));
        return;
    }
    if (who == QLatin1String("reloaded")) {
        QVERIFY(own->reload());
        // The stream was offered but never opened. Its source must go with the document all the
        // same.
        QVERIFY(KorvelTest::waitFor([this] { return own->module->sent.isNull(); }));
        QCOMPARE(dispatch->msgToQt(open),
                 QStringLiteral(R"({"error":"binary value is not available"})"));
        return;
    }
    const quint16 port = answer(dispatch->msgToQt(open))["stream"]["port"];
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/%2").arg(port).arg(ticket));
    // True when the WebSocket handshake succeeds under the given Origin header. The spies are set
    // before open() so that no signal is missed; a timeout counts as refused. The socket closes
    // when the function returns.
    const auto connects = [&url](const QString &origin) {
        QWebSocket socket(origin);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy gone(&socket, &QWebSocket::disconnected);
        socket.open(url);
        KorvelTest::waitFor([&] { return !connected.isEmpty() || !gone.isEmpty(); });
        return !connected.isEmpty();
    };
    if (who == QLatin1String("local origin")) {
        QVERIFY(!connects(QStringLiteral("http://127.0.0.1:1")));
        return;
    }
    // the page's own client, had it asked, would have connected first: here the test does
    QVERIFY(connects(QStringLiteral("qrc:")));
    // Same ticket and same origin as the connection that just succeeded: a ticket serves one
    // connection only, even after that one has closed.
    QVERIFY(!connects(QStringLiteral("qrc:")));
}

// A page that ignores the window and sends on to a module that reads nothing is cut off, and its
// stream fails.
void tst_Streams::aPageThatBreaksTheWindowIsCutOff()
{
    StreamModule &module = *own->module;
    // Left over from earlier tests, these values would satisfy the waits below before the flood
    // had begun.
    module.held = nullptr;
    module.abortedWith.clear();
    // Goes round the page's own client, which keeps to the window. 20 messages of 1 MiB are sent
    // at once, against the 8 MiB that a module reading nothing leaves open. The request that hands
    // over the stream is written by hand too.
    own->js(QStringLiteral(
        "raw('{\"streams\":[-1]}').then((text) => { const r = JSON.parse(text).streams;"
        " window.flood = new WebSocket('ws://127.0.0.1:' + r.port + '/' + r.tickets[0]);"
        " flood.onopen = () => { for (let i = 0; i < 20; ++i) flood.send(new Uint8Array(1 << 20)); "
        "};"
        " return raw(JSON.stringify({module: 'streams', event: 'hold', data: {body: null},"
        " binary: [{at: '/data/body', stream: r.tickets[0]}]})); })"));
    QVERIFY(KorvelTest::waitFor([&] { return module.held != nullptr; }));
    QVERIFY(KorvelTest::waitFor([&] { return !module.abortedWith.isEmpty(); }));
    QCOMPARE(module.abortedWith, QStringLiteral("the page sent beyond its window"));
    // The module's pointer is null again, so the failed stream has been disposed of as well.
    QVERIFY(module.held.isNull());
}

// The views are widgets, so this test needs the full application object and not the one without a
// GUI.
QTEST_MAIN(tst_Streams)
#include "tst_streams.moc"
