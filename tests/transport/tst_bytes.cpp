// Binary values and long texts over the byte transport, in real pages of a real web engine: both
// ways, in every kind of message, in every shape a page holds them; and the doors that stay shut
// to every document but the one that a transfer is for.

#include "BytesModule.h"
#include "localhttpserver.h"
#include "pagescript.h"
#include "traced.h"
#include "trywait.h"

#include <KorvelTest.h>
#include <Trace.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QFile>
#include <QTcpSocket>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

#include <signal.h>

using nlohmann::json;

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int loadTimeoutMs = 30000;
// Also bounds the waits for pushes and for the frame to load, since those begin only after the
// page itself is up.
constexpr int transferTimeoutMs = 20000;

const QUrl pageUrl(QStringLiteral("qrc:///transport/bytes.html"));

// Works out on the host the text that a correct transfer must yield. A template is JSON in which a
// string such as "bytes:100:1" stands for 100 bytes of the pattern with seed 1. expand() puts the
// bytes in and describe() turns the value into plain JSON. Since nlohmann::json sorts keys and
// dump() is compact, the results compare as strings.
QString described(const char *templateText)
{
    return QString::fromStdString(bytes::describe(bytes::expand(json::parse(templateText))).dump());
}

// Wraps the description as {"data": ...}, because msgToQt() returns the whole reply, while a
// promise in the page yields only the value inside it.
QString describedReply(const char *templateText)
{
    return QString::fromStdString(
        json{{"data", bytes::describe(bytes::expand(json::parse(templateText)))}}.dump());
}

QStringList texts(std::initializer_list<const char *> utf8)
{
    QStringList list;
    for (const char *item : utf8)
        list << QString::fromUtf8(item);
    return list;
}

// An unreadable path gives an empty array and reports nothing here.
QByteArray resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ticket that the first place of a reply names.
QString ticketOf(const QString &reply)
{
    // Expects a reply whose value went by ticket. For an inline value or an error there is no such
    // string, and get<std::string>() throws instead of returning an empty ticket, so callers ask
    // for more than 65536 bytes.
    return QString::fromStdString(
        json::parse(reply.toStdString())["binary"][0]["ticket"].get<std::string>());
}

// Scripts for a page that has no client of Korvel's: they fetch a ticket, and upload four bytes
// under one, as a page would, and keep how it went in window.outcome.
QString fetchScript(const QString &ticket)
{
    // The outcome is set to 'pending' before the request is made, in the same script, so a poll
    // right after it cannot read the result of an earlier script.
    return QStringLiteral(
               "window.outcome = 'pending';"
               "(() => { const r = new XMLHttpRequest(); r.open('GET', 'korvel:%1');"
               "r.responseType = 'arraybuffer';"
               "r.onload = () => { window.outcome = 'fetched ' + r.response.byteLength; };"
               "r.onerror = () => { window.outcome = 'refused'; }; r.send(); })()")
        .arg(ticket);
}

QString uploadScript(quint16 port, const QString &ticket)
{
    // The verdict falls when the socket closes, not when a message arrives: a receipt that came
    // before the close is reported, and a close without one counts as refused. The four zero bytes
    // match a reservation made with reserve(4, port).
    return QStringLiteral(
               "window.outcome = 'pending';"
               "(() => { const s = new WebSocket('ws://127.0.0.1:%1/%2'); let r = null;"
               "s.onopen = () => s.send(new Uint8Array(4)); s.onmessage = (m) => { r = m.data; };"
               "s.onclose = () => { window.outcome = r ? 'receipt ' + r : 'refused'; }; })()")
        .arg(port)
        .arg(ticket);
}

// A shown view of the test page with the module "bytes".
struct BytesView
{
    // The module is added to the dispatcher before anything here waits for the page, so the page's
    // first requests find it. The view is given its URL here, and waitUntilReady() tells when the
    // page can be used.
    BytesView()
        : view(pageUrl, false, nullptr)
        , module(new BytesModule)
    {
        view.getWebEventDispatch()->addEventModule(module);
        view.resize(300, 200);
        view.show();
    }

    // Polls a flag that the page sets itself. Until it exists the script yields no true value, so
    // asking early does no harm.
    bool waitUntilReady()
    {
        return KorvelTest::waitFor(
            [this] { return js(QStringLiteral("window.ready === true")).toBool(); }, loadTimeoutMs);
    }

    QVariant js(const QString &script) { return evaluate(view.page(), script); }

    // Runs \a call in the page, a promise, and waits until it has settled.
    QVariantMap settled(const QString &call)
    {
        // Each call gets a tag of its own, such as t1 and then t2, so a promise that settles after
        // its wait has timed out cannot be taken for the result of a later call.
        const QString tag = QStringLiteral("t%1").arg(++calls);
        // Both arguments go into one arg() call, which replaces them in a single pass. With two
        // chained calls, a percent sign followed by a digit in the inserted text could be replaced
        // as well.
        js(QStringLiteral("settle('%1', %2)").arg(tag, call));
        const QString result = QStringLiteral("results['%1']").arg(tag);
        // Anything but 'pending' counts as settled, even a state that is missing, so this relies
        // on settle() having made its entry by the time js() returns.
        const auto settledYet = [&] {
            return js(result + QStringLiteral(".state")).toString() != QLatin1String("pending");
        };
        // After a timeout the map is empty, its state reads as an empty string, and the callers'
        // comparison with "resolved" or "rejected" fails.
        return KorvelTest::waitFor(settledYet, transferTimeoutMs) ? js(result).toMap()
                                                                  : QVariantMap();
    }

    // Runs \a script, which keeps what it got under results[tag], and waits for it.
    QString outcome(const QString &script)
    {
        // Works like settled(), except that the entry is itself a string and not a map with a
        // state. The script must still hold its %1, which is filled with the tag here.
        const QString tag = QStringLiteral("o%1").arg(++calls);
        js(script.arg(tag));
        const QString result = QStringLiteral("results['%1']").arg(tag);
        const auto done = [&] { return js(result).toString() != QLatin1String("pending"); };
        return KorvelTest::waitFor(done, transferTimeoutMs) ? js(result).toString() : QString();
    }

    QString fetched(const QString &ticket)
    {
        // The ticket is joined on with + because arg() would fill the %1 that outcome() needs for
        // its tag.
        return outcome(QStringLiteral("fetchTicket('%1', '") + ticket + QStringLiteral("')"));
    }

    // Reserves an upload of \a size bytes for this view's page: the ticket, the port in \a port.
    QString reserve(std::size_t size, quint16 &port)
    {
        // Speaks to the dispatcher directly, without the page's client, so that a test holds a
        // ticket no page has used. The message lists one size, for example {"upload":[4]}, hence
        // the single ticket at index 0.
        const json reply =
            json::parse(view.getWebEventDispatch()
                            ->msgToQt(QString::fromStdString(json{{"upload", {size}}}.dump()))
                            .toStdString());
        port = reply["upload"]["port"].get<quint16>();
        return QString::fromStdString(reply["upload"]["tickets"][0].get<std::string>());
    }

    QString uploaded(quint16 port, const QString &ticket)
    {
        // Always uploads 4 bytes with seed 2, so the ticket must have been reserved for 4 bytes,
        // and an accepted upload is described like "bytes:4:2".
        return outcome(QStringLiteral("uploadTicket('%1', ") + QString::number(port) +
                       QStringLiteral(", '") + ticket + QStringLiteral("', 4, 2)"));
    }

    // What the module makes of the bytes under \a receipt, asked of this view's dispatcher.
    QString describedUpload(const QString &receipt)
    {
        // Builds by hand the message a page would send after an upload: the data is null, and the
        // entry in "binary" says that the bytes under the receipt belong at /data. The result is
        // the raw reply, either {"data": ...} or {"error": ...}.
        return view.getWebEventDispatch()->msgToQt(
            QStringLiteral(R"({"module":"bytes","event":"describe","data":null,)"
                           R"("binary":[{"at":"/data","ticket":"%1"}]})")
                .arg(receipt));
    }

    // A ticket of this view's page for 70000 bytes, which the page has not fetched.
    QString offer()
    {
        // 70000 bytes lie above the 65536 that still travel inside a reply, so the answer holds a
        // ticket in place of the bytes.
        return ticketOf(view.getWebEventDispatch()->msgToQt(
            QStringLiteral(R"({"module":"bytes","event":"expand","data":"bytes:70000:1"})")));
    }

    bool reload()
    {
        // Clears the flag in the old document first. Otherwise waitUntilReady() could see it still
        // true there and return before the new document has loaded.
        js(QStringLiteral("window.ready = false"));
        view.reload();
        return waitUntilReady();
    }

    WebEngineView view;
    // Handed to the dispatcher in the constructor and not deleted here.
    BytesModule *const module;
    // Shared by settled() and outcome(), so no tag is used twice in a view, whichever of them is
    // called.
    int calls = 0;
};

// A plain view of a page of another origin, on the profile that the bridged views use.
struct OtherOrigin
{
    // Returns only after loadFinished has come or the timeout has passed, and ready holds which of
    // the two it was. The spy is made before load() so that the signal cannot be missed.
    explicit OtherOrigin(const QUrl &url)
    {
        view.resize(300, 200);
        view.show();
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        view.load(url);
        ready = loaded.wait(loadTimeoutMs);
    }

    // For scripts such as those of fetchScript() and uploadScript(), which set window.outcome to
    // 'pending' at once and overwrite it when done. There are no tags here, so run one script at a
    // time.
    QString outcome(const QString &script)
    {
        evaluate(view.page(), script);
        const auto done = [&] {
            return evaluate(view.page(), QStringLiteral("window.outcome")).toString() !=
                   QLatin1String("pending");
        };
        return KorvelTest::waitFor(done, transferTimeoutMs)
                   ? evaluate(view.page(), QStringLiteral("window.outcome")).toString()
                   : QString();
    }

    QWebEngineView view;
    bool ready = false;
};

} // namespace

// The views are made once and shared by the tests, which Qt Test runs in the order of their
// declaration. That order matters: the push handlers are registered once, in initTestCase(), and a
// reload of the page drops them, so the test of pushes on "own" has to come before the tests that
// reload it. Limits changed on a shared view must be put back.
class tst_Bytes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestsCarryBinaryValues_data();
    void requestsCarryBinaryValues();
    void answersCarryBinaryValues_data();
    void answersCarryBinaryValues();
    void pushesAndProgressCarryBinaryValues_data();
    void pushesAndProgressCarryBinaryValues();
    void offersReachOnlyTheirDocument_data();
    void offersReachOnlyTheirDocument();
    void uploadsReachOnlyTheirDocument_data();
    void uploadsReachOnlyTheirDocument();
    void tooLargeARequestReadsNothing();
    void waitingBytesAreBounded_data();
    void waitingBytesAreBounded();
    void uploadsGoThroughACrowdOfLocalConnections();
    void traceShowsTransfersOriginsAndRefusals();
    // last: the page's renderer goes
    void aRendererThatGoesTakesItsTicketsAlong();

private:
    // The view that most tests act in and whose document owns the tickets they try out.
    std::unique_ptr<BytesView> own;
    // a second view of the same page, of the same origin
    std::unique_ptr<BytesView> other;
    // Declared before otherOrigin, so it outlives the view that loads pages from it.
    LocalHttpServer otherServer;
    std::unique_ptr<OtherOrigin> otherOrigin;
};

void tst_Bytes::initTestCase()
{
    // Both views are created before either is waited for, so their pages can load at the same
    // time.
    own = std::make_unique<BytesView>();
    other = std::make_unique<BytesView>();
    QVERIFY(own->waitUntilReady());
    QVERIFY(other->waitUntilReady());
    // Both paths must be served before OtherOrigin is made, as its constructor loads one of them
    // and waits for it.
    otherServer.serve(QStringLiteral("/frame.html"),
                      resource(QStringLiteral(":/transport/frame.html")));
    otherServer.serve(QStringLiteral("/plain.html"),
                      QByteArrayLiteral("<!DOCTYPE html><body></body>"));
    otherOrigin = std::make_unique<OtherOrigin>(otherServer.url(QStringLiteral("/plain.html")));
    QVERIFY(otherOrigin->ready);
    // Only this view listens for the module's own pushes. The other one records broadcasts alone,
    // which is what the tests compare it by.
    own->js(QStringLiteral("onPush('bytes', 'pushed'); onPush('*', 'broadcast');"));
    other->js(QStringLiteral("onPush('*', 'broadcast')"));
}

void tst_Bytes::cleanupTestCase()
{
    // Goes before otherServer, which is a plain member and still there while the views are taken
    // down.
    otherOrigin.reset();
    other.reset();
    own.reset();
}

void tst_Bytes::requestsCarryBinaryValues_data()
{
    // The template says which bytes are sent and where they sit in the data; the kind names the
    // JavaScript type in which the page's expand() holds them. The host's expectation depends on
    // the template alone, so every kind must arrive as the same bytes.
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("kind");

    QTest::newRow("inline ArrayBuffer") << R"({"a":"bytes:100:1"})"
                                        << "arraybuffer";
    QTest::newRow("empty Uint8Array as the whole data") << R"("bytes:0:2")"
                                                        << "uint8";
    QTest::newRow("ArrayBuffer over the byte path") << R"({"a":"bytes:100000:3"})"
                                                    << "arraybuffer";
    // The array covers only a part of its buffer. Sending the whole buffer would give another
    // length than 70000 and so another description.
    QTest::newRow("part of a Uint8Array, nested") << R"([1,{"k":["bytes:70000:4"]}])"
                                                  << "subarray";
    // Mixes both ways in one request: 80000 bytes go over the byte path and 7 travel inside the
    // message.
    QTest::newRow("DataView with an offset") << R"({"v":"bytes:80000:5","w":"bytes:7:6"})"
                                             << "dataview";
    // Sizes count bytes, not elements: 70000 bytes are 35000 elements of 16 bits. The size has to
    // be even for this kind.
    QTest::newRow("Uint16Array") << R"({"w":"bytes:70000:7"})"
                                 << "uint16";
    QTest::newRow("inline Blob") << R"({"b":"bytes:1000:8"})"
                                 << "blob";
    QTest::newRow("File over the byte path") << R"({"f":"bytes:300000:9","name":"x"})"
                                             << "file";
    // In a JSON Pointer "~" is written ~0 and "/" is written ~1, so the key a/b~c becomes a~1b~0c,
    // and the first item under "~" is found at ~0/0.
    QTest::newRow("keys that a JSON Pointer escapes")
        << R"({"a/b~c":"bytes:10:10","~":["bytes:70000:11"]})"
        << "arraybuffer";
    // The key "~1" is written ~01, which must be read back as "~1" and not as "/"; undoing the two
    // escapes in the wrong order would misplace its value. The empty key gives an empty step in
    // the pointer. Sizes and seeds differ, so values put in each other's places are noticed.
    QTest::newRow("every kind, nested under keys that a JSON Pointer escapes")
        << R"({"a/b":[{"m~n":"bytes:10:1"},"bytes:70000:2"],"m~n":{"a/b":["bytes:4:3",)"
           R"({"":"bytes:100000:4"}]},"~1":"bytes:5:5","":["bytes:70001:6"],"~":"bytes:3:7"})"
        << "mixed";
    // The two sizes differ by one byte, so that swapping the values would show.
    QTest::newRow("several values of two megabytes") << R"(["bytes:2000000:12","bytes:2000001:13"])"
                                                     << "uint8";
    // 3 << 20 is 3145728 characters. With no binary value in the data, the kind has nothing to
    // apply to.
    QTest::newRow("a long text and no binary value")
        << QString(QStringLiteral("{\"t\":\"%1\"}")).arg(QString(3 << 20, QLatin1Char('x')))
        << "uint8";
}

void tst_Bytes::requestsCarryBinaryValues()
{
    QFETCH(QString, templateText);
    QFETCH(QString, kind);
    // The template is inserted as it stands, since JSON text is also a JavaScript expression. The
    // page builds the values, the module answers with its description of what reached it, and that
    // must equal the description worked out here without any transfer.
    const QVariantMap result =
        own->settled(QStringLiteral("client.request('bytes', 'describe', expand(%1, '%2'))")
                         .arg(templateText, kind));
    QCOMPARE(result.value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));
    QCOMPARE(result.value(QStringLiteral("value")).toString(),
             described(templateText.toUtf8().constData()));
}

void tst_Bytes::answersCarryBinaryValues_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("templateText");

    // The same values go out in an answer given at once, in one given later and in an error, since
    // each has to carry bytes.
    for (const char *event : {"expand", "expand-later", "fail-expanded"}) {
        const QByteArray name(event);
        // 65536 bytes is the largest value that still travels inline. The next row starts one byte
        // above it, at 65537, where the byte path begins.
        QTest::newRow(QByteArray(name + ", inline").constData())
            << event << R"({"a":"bytes:10:1","b":[null,"bytes:65536:2"]})";
        QTest::newRow(QByteArray(name + ", byte path").constData())
            << event << R"({"a":"bytes:65537:3","b":["bytes:1000000:4"]})";
        QTest::newRow(QByteArray(name + ", the whole data").constData())
            << event << R"("bytes:100000:5")";
    }
    // A text of 3145728 characters beside a value of 5 bytes, so the size lies in the text and not
    // in the binary value.
    QTest::newRow("a long text") << "expand"
                                 << QString(QStringLiteral("[\"%1\",\"bytes:5:6\"]"))
                                        .arg(QString(3 << 20, QLatin1Char('y')));
}

void tst_Bytes::answersCarryBinaryValues()
{
    QFETCH(QString, event);
    QFETCH(QString, templateText);
    // Here the host makes the values and the page describes them, the reverse of the requests
    // test.
    const QVariantMap result =
        own->settled(QStringLiteral("client.request('bytes', '%1', %2)").arg(event, templateText));
    // This event must reject the promise, yet its error carries the same values as a success
    // would, so only the key under which they are looked up differs.
    const bool fails = event == QLatin1String("fail-expanded");
    QCOMPARE(result.value(QStringLiteral("state")).toString(),
             fails ? QStringLiteral("rejected") : QStringLiteral("resolved"));
    QCOMPARE(result.value(fails ? QStringLiteral("error") : QStringLiteral("value")).toString(),
             described(templateText.toUtf8().constData()));
}

void tst_Bytes::pushesAndProgressCarryBinaryValues_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("templates");

    QTest::newRow("push, inline") << "push" << texts({R"({"p":["bytes:5:1"]})"});
    // The first value has to be fetched while the second comes with its message. The page must
    // still hand them out in the order they were sent, though the small one is there sooner.
    QTest::newRow("push by ticket, then a small one, in their order")
        << "push" << texts({R"({"p":"bytes:2000000:2"})", R"("bytes:1:3")"});
    QTest::newRow("broadcast by ticket, to each view")
        << "broadcast" << texts({R"(["bytes:80000:4"])"});
    QTest::newRow("progress by ticket") << "progress" << texts({R"({"q":"bytes:90000:5"})"});
}

void tst_Bytes::pushesAndProgressCarryBinaryValues()
{
    QFETCH(QString, message);
    QFETCH(QStringList, templates);
    QStringList expected;
    for (const QString &templateText : templates)
        expected << described(templateText.toUtf8().constData());
    if (message == QLatin1String("progress")) {
        // Progress belongs to a request, so its notices are collected by the page and come back
        // when the promise settles, here as a bracketed text with one entry. That is why only the
        // first template is used.
        const QVariantMap result = own->settled(
            QStringLiteral("progressOf('expand-progress', %1)").arg(templates.first()));
        QCOMPARE(result.value(QStringLiteral("value")).toString(),
                 QLatin1Char('[') + expected.first() + QLatin1Char(']'));
        return;
    }
    const bool broadcast = message == QLatin1String("broadcast");
    // Setting the length to 0 empties the array in place, so the handlers registered in
    // initTestCase() go on filling the same one.
    own->js(QStringLiteral("pushes.length = 0"));
    other->js(QStringLiteral("pushes.length = 0"));
    // Everything is sent before anything is awaited, so a slow first transfer has the chance to be
    // overtaken.
    for (const QString &templateText : templates) {
        const json data = bytes::expand(json::parse(templateText.toStdString()));
        if (broadcast)
            own->module->broadcast("broadcast", data);
        else
            own->module->send("pushed", data);
    }
    const auto pushes = [](BytesView &view) {
        return view.js(QStringLiteral("pushes")).toStringList();
    };
    // Compares the whole list, so the order and the number of the pushes count, not just their
    // presence.
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(pushes(*own), expected, transferTimeoutMs);
    if (broadcast)
        KORVEL_TRY_COMPARE_WITH_TIMEOUT(pushes(*other), expected, transferTimeoutMs);
}

void tst_Bytes::offersReachOnlyTheirDocument_data()
{
    QTest::addColumn<QString>("fetcher");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("its own document") << "own"
                                      << "fetched 70000";
    // A ticket is good for one fetch: the first attempt uses it up.
    QTest::newRow("its own document, once more") << "own again"
                                                 << "refused";
    // A ticket is tied to the document it was issued to, not to the view or the URL, and a reload
    // makes a new document.
    QTest::newRow("its own document, reloaded") << "reloaded"
                                                << "refused";
    QTest::newRow("another view of the same origin") << "other view"
                                                     << "refused";
    QTest::newRow("a document of another origin") << "other origin"
                                                  << "refused";
    QTest::newRow("a frame of another origin in its page") << "frame"
                                                           << "refused";
}

void tst_Bytes::offersReachOnlyTheirDocument()
{
    QFETCH(QString, fetcher);
    QFETCH(QString, outcome);
    const QString ticket = own->offer();
    // Uses the ticket up first, so that the fetch further down is the second one.
    if (fetcher == QLatin1String("own again"))
        QCOMPARE(own->fetched(ticket), QStringLiteral("fetched 70000"));
    // Comes after offer(), so the ticket belongs to the document that this replaces.
    if (fetcher == QLatin1String("reloaded"))
        QVERIFY(own->reload());
    if (fetcher == QLatin1String("other view")) {
        QCOMPARE(other->fetched(ticket), outcome);
    } else if (fetcher == QLatin1String("other origin")) {
        // a page without the view's mark: the view's page interceptor marks only its own page
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("without its view's mark")));
        QCOMPARE(otherOrigin->outcome(fetchScript(ticket)), outcome);
    } else if (fetcher == QLatin1String("frame")) {
        own->js(QStringLiteral("addFrame('%1')")
                    .arg(otherServer.url(QStringLiteral("/frame.html")).toString()));
        // The frame has to be loaded before a script can make it fetch.
        KORVEL_TRY_VERIFY_WITH_TIMEOUT(own->js(QStringLiteral("window.frameReady")).toBool(),
                                       transferTimeoutMs);
        QCOMPARE(
            own->outcome(QStringLiteral("fetchInFrame('%1', '") + ticket + QStringLiteral("')")),
            outcome);
        // Later tests go on using this page and should find it without the foreign frame.
        own->js(QStringLiteral("document.querySelector('iframe').remove()"));
    } else {
        // Reached by "own", "own again" and "reloaded". No fetch follows, because the ticket is
        // then used up or its document is gone.
        QCOMPARE(own->fetched(ticket), outcome);
        return;
    }
    if (fetcher != QLatin1String("reloaded")) {
        // refused without being used: its own document still gets it
        QCOMPARE(own->fetched(ticket), QStringLiteral("fetched 70000"));
    }
}

void tst_Bytes::uploadsReachOnlyTheirDocument_data()
{
    QTest::addColumn<QString>("uploader");
    // An empty text means that no receipt may be given at all. Otherwise the upload succeeds and
    // the text is the raw reply to a message that names the receipt.
    QTest::addColumn<QString>("described"); // what the uploader's own dispatcher makes of it

    QTest::newRow("its own document") << "own" << describedReply(R"("bytes:4:2")");
    // The upload itself goes through here, but the receipt is worth nothing to the dispatcher of
    // the view that made it, so the bytes never reach a module.
    QTest::newRow("another view of the same origin")
        << "other view"
        << R"({"error":"binary value is not available"})";
    QTest::newRow("its own document, reloaded") << "reloaded"
                                                << "";
    QTest::newRow("a document of another origin") << "other origin"
                                                  << "";
}

void tst_Bytes::uploadsReachOnlyTheirDocument()
{
    QFETCH(QString, uploader);
    QFETCH(QString, described);
    quint16 port = 0;
    const QString ticket = own->reserve(4, port);
    // The ticket was reserved for the document that goes away here.
    if (uploader == QLatin1String("reloaded"))
        QVERIFY(own->reload());
    if (uploader == QLatin1String("other origin")) {
        QCOMPARE(otherOrigin->outcome(uploadScript(port, ticket)), QStringLiteral("refused"));
        // refused before it was used: its own document still uploads under it
        QVERIFY(own->uploaded(port, ticket).startsWith(QLatin1String("receipt ")));
        return;
    }
    // Uploads and then asks through the same view, since a receipt is tried at the dispatcher of
    // the page that got it.
    BytesView &view = uploader == QLatin1String("other view") ? *other : *own;
    const QString result = view.uploaded(port, ticket);
    if (described.isEmpty()) {
        QCOMPARE(result, QStringLiteral("refused"));
        return;
    }
    QVERIFY2(result.startsWith(QLatin1String("receipt ")), qPrintable(result));
    // mid(8) cuts off "receipt ", which is 8 characters long.
    QCOMPARE(view.describedUpload(result.mid(8)), described);
}

void tst_Bytes::tooLargeARequestReadsNothing()
{
    WebEventDispatch *dispatch = own->view.getWebEventDispatch();
    // 1 << 20 is 1048576 bytes. Each of the two values of 900000 bytes would fit alone, but
    // together they make 1800000, so it is their sum that must be refused.
    dispatch->setMaxUploadBytes(1 << 20);
    const int requests = own->module->requests;
    const QVariantMap result = own->settled(QStringLiteral(
        "client.request('bytes', 'describe', expand(['bytes:900000:1', 'bytes:900000:2']))"));
    // Put back before the first check, because a failing QCOMPARE leaves the function at once and
    // the low limit would then spoil later tests on this view.
    dispatch->setMaxUploadBytes(qint64(256) << 20);
    QCOMPARE(result.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
    QCOMPARE(result.value(QStringLiteral("message")).toString(),
             QStringLiteral("request is too large"));
    // An unchanged count shows that the request was turned away before the module saw it.
    QCOMPARE(own->module->requests, requests);
}

void tst_Bytes::waitingBytesAreBounded_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("overTheLimit");
    QTest::addColumn<QString>("withRoom");

    // The word before the message is the state of the promise, as the outcome lambda of the test
    // joins them.
    const QString tooLarge = QStringLiteral("rejected reply is too large");
    // Seed 2, because the attempt made once there is room uses that seed; the attempt over the
    // limit uses seed 1.
    const QString value = described(R"("bytes:1572864:2")");
    const QString marker = described(R"("bytes:1:0")");
    QTest::newRow("reply") << "expand" << tooLarge << QLatin1String("resolved ") + value;
    QTest::newRow("later answer") << "expand-later" << tooLarge
                                  << QLatin1String("resolved ") + value;
    QTest::newRow("long text") << "text" << tooLarge << "resolved 1572864";
    // A notice without room is left out, but its request still succeeds, so the page ends up with
    // an empty list.
    QTest::newRow("progress, not sent")
        << "expand-progress"
        << "resolved []" << QLatin1String("resolved [") + value + QLatin1Char(']');
    QTest::newRow("push, not sent") << "push" << marker << value + QLatin1Char(',') + marker;
    // The other page has nothing waiting and so gets the large value even while this page does
    // not. It carries seed 1, as it belongs to the first attempt.
    const QString toOther =
        QLatin1String("; other: ") + described(R"("bytes:1572864:1")") + QLatin1Char(',') + marker;
    QTest::newRow("broadcast, not sent to this page")
        << "broadcast" << marker + toOther
        << value + QLatin1Char(',') + marker + QLatin1String("; other: ") + value +
               QLatin1Char(',') + marker;
}

// A page that reads texts by ticket and fetches nothing of what its host sends it otherwise.
void tst_Bytes::waitingBytesAreBounded()
{
    QFETCH(QString, message);
    QFETCH(QString, overTheLimit);
    QFETCH(QString, withRoom);
    // A view of its own, so that nothing is waiting in it at the start and the lowered limit ends
    // with it.
    BytesView page;
    QVERIFY(page.waitUntilReady());
    page.js(QStringLiteral("onPush('bytes', 'pushed'); onPush('*', 'broadcast')"));
    WebEventDispatch *dispatch = page.view.getWebEventDispatch();
    QCOMPARE(dispatch->getMaxWaitingBytes(), qint64(256) << 20);
    dispatch->setMaxWaitingBytes(4 << 20);
    // Asks the dispatcher directly, so the page never hears of the tickets and the bytes behind
    // them stay waiting.
    const auto expand = [dispatch](QLatin1String templateText) {
        return dispatch->msgToQt(
            QStringLiteral(R"({"module":"bytes","event":"expand","data":"%1"})").arg(templateText));
    };
    // The limit is 4194304 bytes. 3145728 are offered here and 1048576 on the next line, which
    // fills it exactly and is still accepted. Then 65537 more, the smallest value that needs a
    // ticket, are refused.
    const QString first = ticketOf(expand(QLatin1String("bytes:3145728:1")));
    QVERIFY(!ticketOf(expand(QLatin1String("bytes:1048576:1"))).isEmpty());
    QCOMPARE(expand(QLatin1String("bytes:65537:1")),
             QStringLiteral(R"({"error":"reply is too large"})"));

    // what the page makes of a reply, later answer or progress notice with seed \a seed
    const auto sent = [&](int seed) {
        const QString templateText = QStringLiteral("'bytes:1572864:%1'").arg(seed);
        // Only the length comes back, so the expected value is the plain number 1572864.
        if (message == QLatin1String("text"))
            return page.settled(QStringLiteral("client.request('bytes', 'text', 1572864)"
                                               ".then((text) => text.length)"));
        if (message == QLatin1String("expand-progress"))
            return page.settled(
                QStringLiteral("progressOf('expand-progress', %1)").arg(templateText));
        return page.settled(
            QStringLiteral("client.request('bytes', '%1', %2)").arg(message, templateText));
    };
    const auto outcome = [](const QVariantMap &result) -> QString {
        const QString state = result.value(QStringLiteral("state")).toString();
        return state + QLatin1Char(' ') +
               result
                   .value(state == QLatin1String("rejected") ? QStringLiteral("message")
                                                             : QStringLiteral("value"))
                   .toString();
    };
    // pushes, each followed by a small one that waits for nothing: once it is there, anything
    // before it would have been too
    const auto pushed = [&](int seed) -> QString {
        page.js(QStringLiteral("pushes.length = 0"));
        other->js(QStringLiteral("pushes.length = 0"));
        // The same values as the templates give, built straight from the pattern: 1572864 bytes
        // with the given seed, then the marker of one byte with seed 0.
        for (const json &data : {json::binary(bytes::pattern(1572864, unsigned(seed))),
                                 json::binary(bytes::pattern(1, 0))}) {
            if (message == QLatin1String("broadcast"))
                page.module->broadcast("broadcast", data);
            else
                page.module->send("pushed", data);
        }
        const auto pushes = [](BytesView &view) {
            return view.js(QStringLiteral("pushes.join()")).toString();
        };
        const QString marker = described(R"("bytes:1:0")");
        // Waits for the marker and not for the large value, because that value is expected to be
        // missing in the first attempt.
        if (!KorvelTest::waitFor([&] { return pushes(page).endsWith(marker); }, transferTimeoutMs))
            return QString();
        if (message != QLatin1String("broadcast"))
            return pushes(page);
        // every other page has room for it
        if (!KorvelTest::waitFor([&] { return pushes(*other).endsWith(marker); },
                                 transferTimeoutMs))
            return QString();
        return pushes(page) + QLatin1String("; other: ") + pushes(*other);
    };
    const bool isPush = message == QLatin1String("push") || message == QLatin1String("broadcast");
    const auto seen = [&](int seed) { return isPush ? pushed(seed) : outcome(sent(seed)); };

    // Only these kinds drop a message without telling the page, so the host warns instead.
    // ignoreMessage() also demands the warning, since the test fails if it never comes. It covers
    // one message, that of the first attempt.
    if (isPush || message == QLatin1String("expand-progress"))
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("setMaxWaitingBytes")));
    QCOMPARE(seen(1), overTheLimit);
    // Fetching the first value leaves 1048576 bytes waiting. Another 1572864 make 2621440, which
    // is below 4194304, so the next attempt must succeed.
    QCOMPARE(page.fetched(first), QStringLiteral("fetched 3145728"));
    QCOMPARE(seen(2), withRoom);
}

void tst_Bytes::aRendererThatGoesTakesItsTicketsAlong()
{
    quint16 port = 0;
    const QString ticket = own->reserve(4, port);
    // Gets a valid receipt and leaves it unused, so that the bytes are still held when the
    // renderer dies.
    const QString result = own->uploaded(port, ticket);
    QVERIFY2(result.startsWith(QLatin1String("receipt ")), qPrintable(result));
    bool gone = false;
    connect(own->view.page(), &QWebEnginePage::renderProcessTerminated, this,
            [&gone] { gone = true; });
    // SIGKILL cannot be caught, so the page has no chance to tell the host that it is leaving.
    QVERIFY(::kill(static_cast<pid_t>(own->view.page()->renderProcessPid()), SIGKILL) == 0);
    QVERIFY(KorvelTest::waitFor([&gone] { return gone; }, loadTimeoutMs));
    // The dispatcher is the one the receipt was made for, so its refusal shows that the bytes went
    // with the renderer.
    QCOMPARE(own->describedUpload(result.mid(8)),
             QStringLiteral(R"({"error":"binary value is not available"})"));
}

void tst_Bytes::uploadsGoThroughACrowdOfLocalConnections()
{
    quint16 port = 0;
    // Called only to learn the port; this ticket is never used.
    own->reserve(4, port);
    // a local process's 200 connections: half idle, half in a header that never ends
    QByteArray endless = "GET / HTTP/1.1\r\n";
    // Each line is 4013 bytes long, so the loop stops after 197 of them, at 790577 bytes. No blank
    // line follows, so the header stays unfinished.
    while (endless.size() < 790000)
        endless += "X-Padding: " + QByteArray(4000, 'x') + "\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // The sockets connect and write while the event loop runs, which happens during the wait
    // below. They are held in the vector until the test ends, so the crowd is there throughout the
    // request.
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, port);
        if (i % 2)
            crowd.back()->write(endless);
    }
    // Both values are above the inline size, so the page has to get its uploads through the
    // crowded port.
    const char *templateText = R"({"a":"bytes:2000000:1","b":"bytes:70000:2"})";
    const QVariantMap result =
        own->settled(QStringLiteral("client.request('bytes', 'describe', expand(%1, 'blob'))")
                         .arg(QString::fromUtf8(templateText)));
    QCOMPARE(result.value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));
    QCOMPARE(result.value(QStringLiteral("value")).toString(), described(templateText));
}

// The trace of binary values over the byte path, each way with its size, of the requests with
// their document's origin, and of a request from a document that the view does not trust.
void tst_Bytes::traceShowsTransfersOriginsAndRefusals()
{
    const QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("trace.json"));
    // Started only now, so the transfers of earlier tests are not in the trace and the exact lists
    // below can hold.
    QVERIFY(Trace::start(path));
    const QVariantMap upload = own->settled(QStringLiteral(
        "client.request('bytes', 'describe', expand({\"a\":\"bytes:100000:3\"}, 'arraybuffer'))"));
    QCOMPARE(upload.value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));
    const QVariantMap fetch = own->settled(
        QStringLiteral("client.request('bytes', 'expand', {\"a\":\"bytes:200000:4\"})"));
    QCOMPARE(fetch.value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));
    WebEngineView untrusted(pageUrl, false, nullptr);
    QSignalSpy loaded(&untrusted, &QWebEngineView::loadFinished);
    untrusted.load(otherServer.url(QStringLiteral("/plain.html")));
    QVERIFY(loaded.wait(loadTimeoutMs));
    // Sent on behalf of a page from another origin than the one the view was made for, which must
    // be refused whatever the event is.
    untrusted.getWebEventDispatch()->msgToQt(QStringLiteral(R"({"module":"bytes","event":"x"})"));
    const QString fetched =
        QStringLiteral(R"(fetch {"bytes":200000,"direction":"host-to-page","failed":false})");
    // the fetch ends once the engine lets its request go
    QVERIFY(KorvelTest::waitFor([&] {
        return traced(KorvelTest::traceEvents(path), QStringLiteral("bytes")).contains(fetched);
    }));
    Trace::stop();

    const QJsonArray trace = KorvelTest::traceEvents(path);
    QCOMPARE(
        traced(trace, QStringLiteral("bytes")),
        QStringList(
            {QStringLiteral(R"(upload {"bytes":100000,"direction":"page-to-host","failed":false})"),
             fetched}));
    // Without its path the URL has no trailing slash either, which is how the trace writes an
    // origin.
    const QString origin = otherServer.url(QStringLiteral("/")).toString(QUrl::RemovePath);
    // 30 is the length of the message sent above, {"module":"bytes","event":"x"}.
    QCOMPARE(traced(trace, QStringLiteral("refusal")),
             QStringList(QStringLiteral(R"(refused {"bytes":30,"origin":")") + origin +
                         QStringLiteral(R"(","reason":"page origin is not trusted"})")));
    // The refused message must not appear among the requests, as its origin would not be "qrc:".
    for (const QString &request : traced(trace, QStringLiteral("request")))
        QVERIFY2(request.contains(QLatin1String(R"("origin":"qrc:")")), qPrintable(request));
}

// The moc file is included after this because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(tst_Bytes)
#include "tst_bytes.moc"
