// The page-side client, qrc:///korvel/korvel.js, in a real page of a real web engine.

#include <EventModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include "echomodule.h"
#include "pagescript.h"
#include "trywait.h"
#include "typed/typedmodules.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

// Answers every request with its data as the error value.
class FailModule : public EventModule
{
public:
    // The name given to EventModule is the one that the page passes as the first argument of
    // client.request().
    FailModule()
        : EventModule("fail")
    {}
    bool onMessage(const std::string &, json &request) override
    {
        // The presence of the member makes the request fail, not its value: the "error false" row
        // sends false and is still rejected.
        request["error"] = request["data"];
        return true;
    }
};

// Fills the menu with one action when the data asks for it.
class MenuModule : public EventModule
{
public:
    MenuModule()
        : EventModule("menu")
    {}
    // A menu left empty does not keep the page waiting: the request then resolves without anybody
    // closing a popup.
    void contextMenu(const json &data, QMenu *menu) override
    {
        lastData = data.dump();
        // json::value() throws on anything but an object, so the type is checked first. A missing
        // "withAction" counts as false.
        if (data.is_object() && data.value("withAction", false))
            connect(menu->addAction(QStringLiteral("Pick")), &QAction::triggered,
                    [this] { ++chosen; });
    }
    // Data of the last menu request as compact text with its keys sorted, whatever order the page
    // wrote them in.
    std::string lastData;
    // How often the action was picked. It adds up over the tests, so a test that reads it sets it
    // to 0 first.
    int chosen = 0;
};

// Answers later: "later" from the GUI thread, "worker" from the thread pool after three progress
// notices, "fail-later" with its data as the error; "hold" keeps the request unanswered and
// "abandon" drops it.
class SlowModule : public EventModule
{
public:
    SlowModule()
        : EventModule("slow")
    {}
    bool onMessage(const std::string &event, json &request) override
    {
        // A copy, because the timers and the pool use the data after this call has returned, when
        // the request need not exist any more.
        const json data = request["data"];
        // Every event defers before it is told apart. For "abandon" nobody takes a copy of the
        // handle, so it dies at the end of this call and the page gets "request abandoned".
        PendingReply reply = deferReply(request);
        if (event == "later") {
            QTimer::singleShot(10, [reply, data] { reply.resolve(data); });
        } else if (event == "fail-later") {
            QTimer::singleShot(10, [reply, data] { reply.reject(data); });
        } else if (event == "worker") {
            // The value that the function returns becomes the answer, so the three notices are
            // sent before it. Both come from a pool thread.
            reply.runInThreadPool([data](const PendingReply &running) {
                for (int step = 1; step <= 3; ++step)
                    running.progress(step);
                return data;
            });
        } else if (event == "hold") {
            // The callback is registered before the handle is stored, so a test that sees the
            // handle in "held" can count on its cancel being counted.
            reply.onCancel([this] { ++cancels; });
            held.push_back(reply);
        } else if (event != "abandon") {
            return false;
        }
        return true;
    }
    // These copies are what keeps a "hold" request pending. Clearing the list lets go of them, so
    // tests clear it before they wait for a new entry.
    std::vector<PendingReply> held;
    // Counts up over all tests and is not reset, so tests compare it with the value they read at
    // their start.
    int cancels = 0;
};

// The host side of a drag region: the page tells it when the pointer is over the title bar.
class WindowModule : public EventModule
{
public:
    // The view is used but not owned. It has to outlive the module, which holds here because the
    // module goes down together with the view.
    explicit WindowModule(WebEngineView *view)
        : EventModule("window")
        , view(view)
    {}
    bool onMessage(const std::string &event, json &) override
    {
        if (event != "drag-enter" && event != "drag-leave")
            return false;
        // Noted in order of arrival, so the tests can tell the latest event and also that there
        // was no extra one.
        events << QString::fromStdString(event);
        view->setCursorOnWidget(event == "drag-enter");
        return true;
    }
    QStringList events;

private:
    WebEngineView *view;
};

// \a text as a JavaScript string literal.
QString jsonString(const QString &text)
{
    // Backslashes are doubled first; the other way round, those put before the quotes would be
    // doubled too. it's becomes 'it\'s', and a\b becomes 'a\\b'. Line breaks are not escaped, so
    // the text has to be on one line.
    QString literal = text;
    literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + literal + QLatin1Char('\'');
}

} // namespace

// The tests share one page in one view, which initTestCase() loads once. They run in the order of
// the slots, and subscriptions, results and held requests stay in the page until a test clears
// them or the reload does, so a moved test may find another state.
class tst_Client : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestSettles_data();
    void requestSettles();
    void requestsAtConnectSettle_data();
    void requestsAtConnectSettle();
    void connectGivesOneClient();
    void connectWithoutChannelRejects();
    void requestsOfAnUntrustedDocumentReject();
    void pushReachesSubscribersUntilUnsubscribed();
    void typedPushReachesThePage();
    void broadcastReachesWildcardSubscribers();
    void contextMenuResolvesAfterMenuCloses();
    void progressArrivesInOrderBeforeTheAnswer();
    void abortCancelsTheRequest();
    void wireTextsFromThePage_data();
    void wireTextsFromThePage();
    void thousandDeferredRequestsFromThePool();
    void menuLeavesTheEngineRunning();
    void fragmentKeepsAndReloadCancelsPendingRequests();
    void deletedViewCancelsPendingRequests();
    void dragRegionFollowsPointer_data();
    void dragRegionFollowsPointer();
    void dragRegionMovesFramelessWindow();

private:
    // Gives the value of the script at once. What a promise comes to is left in a variable of the
    // page instead, which the tests then poll.
    QVariant js(const QString &script) { return evaluate(view->page(), script); }
    // Qt WebEngine draws the page in a child widget that also takes the input, and makes it the
    // view's focus proxy. It is asked for each time, as the engine may replace it.
    QWidget *renderChild() const { return view->focusProxy(); }
    void sendMouse(QEvent::Type type, const QPoint &local, Qt::MouseButton button,
                   Qt::MouseButtons buttons);
    // Waits until the page's handlers have seen every push sent before this call.
    void flushPushes();

    std::unique_ptr<QMainWindow> host;
    // None of these pointers owns anything: the view belongs to the host, and the modules go with
    // the view's dispatcher.
    WebEngineView *view = nullptr;
    EventModule *pusher = nullptr;
    MenuModule *menuModule = nullptr;
    SlowModule *slowModule = nullptr;
    WindowModule *windowModule = nullptr;
    shapes::NotesModule *typedNotes = nullptr;
    // Numbers the labels of flushPushes(), so that no label is used twice on the page.
    int flushes = 0;
};

void tst_Client::initTestCase()
{
    host = std::make_unique<QMainWindow>();
    view = new WebEngineView(QUrl(QStringLiteral("qrc:///client/page.html")), true, host.get());
    // The modules are registered before the event loop gets to run the page, because page.html
    // sends requests as soon as it has its client.
    WebEventDispatch *dispatch = view->getWebEventDispatch();
    pusher = new EventModule("pusher");
    menuModule = new MenuModule;
    windowModule = new WindowModule(view);
    dispatch->addEventModule(new EchoModule);
    dispatch->addEventModule(new FailModule);
    dispatch->addEventModule(pusher);
    dispatch->addEventModule(menuModule);
    dispatch->addEventModule(windowModule);
    slowModule = new SlowModule;
    dispatch->addEventModule(slowModule);
    typedNotes = new shapes::NotesModule;
    dispatch->addEventModule(typedNotes);
    dispatch->addEventModule(new shapes::ShapesModule);
    // The points of the drag tests are in pixels of the page, so the window has to be large enough
    // to hold (200, 200) and the strip at the top.
    host->setGeometry(100, 100, 640, 400);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    // The first load also starts the engine's processes, hence 20 seconds where most waits use the
    // default.
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.ready === true")), QVariant(true),
                                    20000);
    QVERIFY(renderChild());
}

void tst_Client::cleanupTestCase()
{
    // Takes the view, its page and the modules along; the raw pointers of the class are dangling
    // from here on.
    host.reset();
}

// "call" is a JavaScript expression that gives a promise. A row fills either "value" or the pair
// "message" and "error", depending on its state; the columns it does not use stay empty.
void tst_Client::requestSettles_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("value");   // resolved: the value as JSON, or "undefined"
    QTest::addColumn<QString>("message"); // rejected: the Error's message
    QTest::addColumn<QString>("error");   // rejected: the Error's error value as JSON

    // Sent as b, a and back as a, b: nlohmann::json keeps the members of an object sorted by key,
    // so the expected texts are sorted too.
    QTest::newRow("data") << "client.request('echo', 'echo', {b: [true, null], a: 1})"
                          << "resolved"
                          << R"({"a":1,"b":[true,null]})"
                          << ""
                          << "";
    // The three characters take two, three and four bytes in UTF-8, and the last is a surrogate
    // pair in JavaScript, so a wrong conversion on either side shows.
    QTest::newRow("data outside ASCII") << "client.request('echo', 'echo', 'ü € 😀')"
                                        << "resolved"
                                        << R"("ü € 😀")"
                                        << ""
                                        << "";
    // A value that counts as false in JavaScript must not be mistaken for a missing one; compare
    // the next row.
    QTest::newRow("false data") << "client.request('echo', 'echo', false)"
                                << "resolved"
                                << "false"
                                << ""
                                << "";
    QTest::newRow("no data") << "client.request('echo', 'echo')"
                             << "resolved"
                             << "undefined"
                             << ""
                             << "";
    // A string serves as the message of the Error and is kept as its error value as well.
    QTest::newRow("error string") << "client.request('fail', 'save', 'disk full')"
                                  << "rejected"
                                  << ""
                                  << "disk full"
                                  << R"("disk full")";
    // An object without a message gets the fixed text, while the object itself stays available as
    // the error value.
    QTest::newRow("error object") << "client.request('fail', 'save', {code: 7})"
                                  << "rejected"
                                  << ""
                                  << "request failed"
                                  << R"({"code":7})";
    QTest::newRow("error object with a message")
        << "client.request('fail', 'save', {message: 'disk full', code: 7})"
        << "rejected"
        << ""
        << "disk full"
        << R"({"code":7,"message":"disk full"})";
    // Only a string is taken as the message. The number 7 falls back to the fixed text and is
    // still found in the error value.
    QTest::newRow("error object with another message")
        << "client.request('fail', 'save', {message: 7})"
        << "rejected"
        << ""
        << "request failed"
        << R"({"message":7})";
    // The path is a JSON Pointer with indexes from 0: /tags/1 is the second tag, the boolean. The
    // message holds the path too, so a page can show it as it is.
    QTest::newRow("typed module, data of the wrong shape")
        << "client.request('notes', 'add', {text: 'a', tags: ['b', true]})"
        << "rejected"
        << ""
        << "invalid request data at /tags/1: expected a string, got a boolean"
        << R"({"message":"invalid request data at /tags/1: expected a string, got a boolean",)"
           R"("path":"/tags/1"})";
    // A typed module's binary members hold the bytes of the page's Uint8Array, inside the text
    // or over the byte path, and come back as one.
    QTest::newRow("typed module, binary member")
        << "client.request('shapes', 'store', {name: 'a', bytes: new Uint8Array([1, 2, 255])})"
           ".then((r) => [r.name, r.bytes instanceof Uint8Array, Array.from(r.bytes), r.thumbnail])"
        << "resolved"
        << R"(["a",true,[1,2,255],null])"
        << ""
        << "";
    // The length together with the last byte shows a transfer that was cut or shifted. The
    // thumbnail is sent as a Blob and comes back as a Uint8Array, or Array.from() would not give
    // its byte.
    QTest::newRow("typed module, binary member over the byte path")
        << "client.request('shapes', 'store', {name: 'b', bytes: new Uint8Array(300000).fill(7),"
           " thumbnail: new Blob([new Uint8Array([9])])})"
           ".then((r) => [r.bytes.length, r.bytes[299999], Array.from(r.thumbnail)])"
        << "resolved"
        << "[300000,7,[9]]"
        << ""
        << "";
    // A string is refused for a binary member and not converted, so a page cannot mix up text and
    // bytes unnoticed.
    QTest::newRow("typed module, text for a binary member")
        << "client.request('shapes', 'store', {name: 'c', bytes: 'AAEC'})"
        << "rejected"
        << ""
        << "invalid request data at /bytes: expected binary data, got a string"
        << R"({"message":"invalid request data at /bytes: expected binary data, got a string",)"
           R"("path":"/bytes"})";
    // The data is written once: its getters run once, with or without binary values in it.
    QTest::newRow("getter in the data")
        << "(function () { let calls = 0; const data = {get n() { return ++calls; }};"
           " return client.request('echo', 'echo', data).then((r) => [r.n, calls]); })()"
        << "resolved"
        << "[1,1]"
        << ""
        << "";
    QTest::newRow("getter beside a binary value")
        << "(function () { let calls = 0;"
           " const data = {get n() { return ++calls; }, b: new Uint8Array([1])};"
           " return client.request('echo', 'echo', data)"
           ".then((r) => [r.n, Array.from(r.b), calls]); })()"
        << "resolved"
        << "[1,[1],1]"
        << ""
        << "";
    // In a JSON Pointer "~" is written ~0 and "/" is written ~1, so the 5 is at /a~1b/1/m~0n, its
    // neighbour under an empty last part, and the key "~1" becomes ~01. Unescaping ~0 before ~1
    // would turn that into "/". The DataView starts at offset 1 of 7, 8, 9 and so holds 8, 9.
    QTest::newRow("binary values under keys that a JSON Pointer escapes")
        << "client.request('echo', 'echo', {'a/b': [1, {'m~n': new Uint8Array([5]),"
           " '': new ArrayBuffer(2)}], '~1': {x: new DataView(new Uint8Array([7, 8, 9]).buffer, 1),"
           " big: new Uint8Array(70000).fill(3)}, blob: new Blob([new Uint8Array([4])])})"
           ".then((r) => [r['a/b'][0], Array.from(r['a/b'][1]['m~n']), Array.from(r['a/b'][1]['']),"
           " Array.from(r['~1'].x), r['~1'].big.length, r['~1'].big[69999], Array.from(r.blob)])"
        << "resolved"
        << "[1,[5],[0,0],[8,9],70000,3,[4]]"
        << ""
        << "";
    // The page's own prototypes stay as they are, also while the client writes a request.
    QTest::newRow("no toJSON on the prototypes of binary values")
        << "(function () { const prototypes = [ArrayBuffer.prototype, Uint8Array.prototype,"
           " Object.getPrototypeOf(Uint8Array.prototype), DataView.prototype, Blob.prototype];"
           " const patched = () => prototypes.filter((p) => p.hasOwnProperty('toJSON')).length;"
           " let seen = 0;"
           " const data = {get during() { seen = Math.max(seen, patched()); return seen; },"
           " b: new Uint8Array(1)};"
           " return client.request('echo', 'echo', data).then((r) => [r.during, patched()]); })()"
        << "resolved"
        << "[0,0]"
        << ""
        << "";
    // The counterpart of "false data": an error that counts as false still has to reject.
    QTest::newRow("error false") << "client.request('fail', 'save', false)"
                                 << "rejected"
                                 << ""
                                 << "request failed"
                                 << "false";
    QTest::newRow("unknown module") << "client.request('nobody', 'x')"
                                    << "rejected"
                                    << ""
                                    << "can't find module handler"
                                    << R"("can't find module handler")";
    QTest::newRow("no module name") << "client.request(null, 'x')"
                                    << "rejected"
                                    << ""
                                    << "need module name"
                                    << R"("need module name")";
    // The text begins with the event's name, so it differs from that of a module that does not
    // exist.
    QTest::newRow("unhandled event") << "client.request('echo', 'decline')"
                                     << "rejected"
                                     << ""
                                     << "decline have not any handler"
                                     << R"("decline have not any handler")";
    // JSON.stringify() throws in the page, so there is no answer with an error value and "missing"
    // is expected in its place. The engine's message goes on after these words, which is why only
    // its beginning is compared.
    QTest::newRow("data that JSON cannot hold")
        << "(function () { const a = {}; a.self = a; return client.request('echo', 'echo', a); })()"
        << "rejected"
        << ""
        << "Converting circular structure to JSON"
        << "missing";
    QTest::newRow("later from the GUI thread") << "client.request('slow', 'later', {a: 'é'})"
                                               << "resolved"
                                               << R"({"a":"é"})"
                                               << ""
                                               << "";
    // An answer of null comes out as undefined, the same as an answer without data.
    QTest::newRow("later null") << "client.request('slow', 'later', null)"
                                << "resolved"
                                << "undefined"
                                << ""
                                << "";
    // The worker sends its notices here too. With no onProgress given, they must not disturb the
    // answer.
    QTest::newRow("later from a worker thread") << "client.request('slow', 'worker', [1, 2])"
                                                << "resolved"
                                                << "[1,2]"
                                                << ""
                                                << "";
    QTest::newRow("later failure") << "client.request('slow', 'fail-later', {code: 2})"
                                   << "rejected"
                                   << ""
                                   << "request failed"
                                   << R"({"code":2})";
    // The module claims the request and then drops the only handle. The page gets an error and
    // does not wait for ever.
    QTest::newRow("abandoned") << "client.request('slow', 'abandon')"
                               << "rejected"
                               << ""
                               << "request abandoned"
                               << R"("request abandoned")";
    // No popup opens for an empty menu, so this row needs nobody to close one.
    QTest::newRow("menu without action") << "client.contextMenu('menu', {withAction: false})"
                                         << "resolved"
                                         << "undefined"
                                         << ""
                                         << "";
    QTest::newRow("menu of unknown module") << "client.contextMenu('nobody', {})"
                                            << "rejected"
                                            << ""
                                            << "can't find module handler"
                                            << R"("can't find module handler")";
}

// Starts the row's promise under the row's name in the page, polls until it has the expected
// state, and only then reads the details, which are in place once the state is.
void tst_Client::requestSettles()
{
    QFETCH(QString, call);
    QFETCH(QString, state);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QFETCH(QString, error);

    // The name of the row becomes a key in single quotes in the page's results, so a row's name
    // must not contain a single quote.
    const QString id = QStringLiteral("'%1'").arg(QString::fromUtf8(QTest::currentDataTag()));
    // arg() with two texts fills both places in one pass, so a %1 within the call would be left
    // alone. Two arg() calls in a row would replace it.
    js(QStringLiteral("settle(%1, %2)").arg(id, call));
    const QString result = QStringLiteral("results[%1]").arg(id);
    KORVEL_TRY_COMPARE(js(result + QStringLiteral(".state")).toString(), state);
    if (state == QLatin1String("resolved")) {
        QCOMPARE(js(result + QStringLiteral(".value")).toString(), value);
        return;
    }
    QCOMPARE(js(result + QStringLiteral(".isError")), QVariant(true));
    // Compares the beginning only, since the engine's own messages may continue. For a refusal
    // sent by a module the error value below is compared in full.
    QVERIFY2(js(result + QStringLiteral(".message")).toString().startsWith(message),
             qPrintable(js(result + QStringLiteral(".message")).toString()));
    QCOMPARE(js(result + QStringLiteral(".error")).toString(), error);
}

void tst_Client::requestsAtConnectSettle_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");

    // page.html sends these as soon as it has its client.
    QTest::newRow("plain") << "at connect, plain"
                           << R"({"a":1})";
    QTest::newRow("binary value") << "at connect, binary value"
                                  << "[70000,2]";
    QTest::newRow("long text") << "at connect, long text"
                               << "1048577";
}

// Sends nothing itself: the requests went out while the page was loading, so their results may
// have been there for a long time. The tags are the keys that the page stored them under.
void tst_Client::requestsAtConnectSettle()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);

    const QString result = QStringLiteral("results['%1']").arg(tag);
    KORVEL_TRY_COMPARE(js(result + QStringLiteral(".state")).toString(),
                       QStringLiteral("resolved"));
    QCOMPARE(js(result + QStringLiteral(".value")).toString(), value);
}

// A second connect() has to give the very same object, not an equal one; two clients on one page
// would each keep their own pending requests and subscribers.
void tst_Client::connectGivesOneClient()
{
    js(QStringLiteral("Korvel.connect().then(function (c) { window.same = c === client; })"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("window.same")), QVariant(true));
}

void tst_Client::connectWithoutChannelRejects()
{
    // A bare page without a view, so there is no bridge behind it. The spy is created before
    // load(), or an early signal could be missed.
    QWebEnginePage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.load(QUrl(QStringLiteral("qrc:///client/no-channel.html")));
    QVERIFY(loaded.wait(20000));
    KORVEL_TRY_COMPARE(evaluate(&page, QStringLiteral("window.outcome")).toString(),
                       QStringLiteral("Korvel: load qrc:///qtwebchannel/qwebchannel.js first"));
}

void tst_Client::requestsOfAnUntrustedDocumentReject()
{
    // A document without a base URL is of no origin that the view trusts: the bridge refuses
    // the client's first message, and the requests that waited for its answer get the refusal.
    WebEngineView other(QUrl(QStringLiteral("qrc:///client/no-channel.html")), false, nullptr);
    // The echo module is there and would answer, so a rejection can only come from the refusal of
    // the document.
    other.getWebEventDispatch()->addEventModule(new EchoModule);
    // setHtml() returns before the document is in place, so its text is awaited. Otherwise the
    // scripts could run in the page that was loaded before.
    other.setHtml(QStringLiteral("<p>untrusted</p>"), QUrl());
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(
        evaluate(other.page(), QStringLiteral("document.body.textContent")),
        QVariant(QStringLiteral("untrusted")), 20000);
    // The document has no script elements, so both libraries are read from the resources and run
    // by hand, the channel first because the client builds on it.
    QString scripts;
    for (const char *path : {":/qtwebchannel/qwebchannel.js", ":/korvel/korvel.js"}) {
        QFile file(QString::fromLatin1(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        scripts += QString::fromUtf8(file.readAll()) + QLatin1Char('\n');
    }
    // Three requests wait for the first answer, with a large binary value in the middle, so the
    // refusal has to reach both kinds. The "true" at the end gives evaluate() a plain value in
    // place of a promise.
    evaluate(other.page(), scripts + QStringLiteral(R"(
window.outcomes = [];
Korvel.connect().then(function (client) {
    [1, new Uint8Array(70000), 2].forEach(function (data) {
        client.request('echo', 'echo', data).then(function () {
            outcomes.push('resolved');
        }, function (error) {
            outcomes.push(error.error);
        });
    });
});
true)"));
    const QString refused = QStringLiteral("page origin is not trusted");
    KORVEL_TRY_COMPARE(evaluate(other.page(), QStringLiteral("outcomes")).toStringList(),
                       QStringList({refused, refused, refused}));
}

// Pushes arrive in the order they were sent, so once the new label is in, all earlier ones are
// too. The label itself adds one entry to "received", which tests that count entries have to allow
// for. The numbers only rise, so an older label never contains a newer one.
void tst_Client::flushPushes()
{
    const QString label = QStringLiteral("flush%1").arg(++flushes);
    js(QStringLiteral("client.on('pusher', '%1', recorder('%1'))").arg(label));
    pusher->send(label.toStdString());
    KORVEL_TRY_VERIFY(js(QStringLiteral("received.join('\\n')")).toString().contains(label));
}

void tst_Client::pushReachesSubscribersUntilUnsubscribed()
{
    js(QStringLiteral("received.length = 0;"
                      "window.stopFirst = client.on('pusher', 'tick', recorder('first'));"
                      "client.on('pusher', 'tick', recorder('second'));"));
    pusher->send("tick", json{{"n", 1}});
    pusher->send("tick");
    // Nobody listens to "tock", so it must leave no entry between the ticks and the label.
    pusher->send("tock", 3);
    flushPushes();
    // Both subscribers get each push, in the order they subscribed. The first four entries are the
    // two ticks; the label comes after them.
    QCOMPARE(js(QStringLiteral("received.slice(0, 4).join('\\n')")).toString(),
             QStringLiteral("first {\"n\":1} pusher/tick\nsecond {\"n\":1} pusher/tick\n"
                            "first undefined pusher/tick\nsecond undefined pusher/tick"));

    // Stopping twice has to be harmless: the second call must not remove the other subscriber in
    // place of the first.
    js(QStringLiteral("received.length = 0; stopFirst(); stopFirst();"));
    pusher->send("tick", 2);
    flushPushes();
    QCOMPARE(js(QStringLiteral("received[0]")).toString(), QStringLiteral("second 2 pusher/tick"));
    // The tick for the second subscriber and the label of flushPushes() make two.
    QCOMPARE(js(QStringLiteral("received.length")).toInt(), 2);
}

void tst_Client::typedPushReachesThePage()
{
    js(QStringLiteral("received.length = 0; client.on('notes', 'changed', recorder('typed'));"));
    shapes::Note note;
    note.id = 4;
    note.text = "ü";
    note.createdAt = "10:00";
    typedNotes->push<shapes::NotesApi::Changed>({note});
    flushPushes();
    // Members that the test did not set arrive with their defaults, and createdAt goes by the name
    // "created". The keys are sorted.
    QCOMPARE(js(QStringLiteral("received[0]")).toString(),
             QStringLiteral(R"(typed [{"created":"10:00","id":4,"pinned":false,"priority":"low",)"
                            R"("tags":[],"text":"ü"}] notes/changed)"));
}

void tst_Client::broadcastReachesWildcardSubscribers()
{
    js(QStringLiteral("received.length = 0;"
                      "client.on('*', 'news', recorder('all'));"
                      "client.on('pusher', 'news', recorder('pusher only'));"));
    // Added to no dispatcher and so to no page: a broadcast reaches the page even from such a
    // module.
    EventModule unregistered("newsroom");
    unregistered.broadcast("news", "hello");
    pusher->send("news", "direct");
    flushPushes();
    // Each subscriber gets one of the two: "*" hears the broadcast and not the direct push,
    // "pusher" the other way round.
    QCOMPARE(js(QStringLiteral("received.slice(0, 2).join('\\n')")).toString(),
             QStringLiteral("all \"hello\" */news\npusher only \"direct\" pusher/news"));
    // The broadcast, the direct push and the label.
    QCOMPARE(js(QStringLiteral("received.length")).toInt(), 3);
}

void tst_Client::contextMenuResolvesAfterMenuCloses()
{
    // The page itself notes the promise's state when a push sent from the open menu reaches it.
    js(QStringLiteral("client.on('pusher', 'menu-open', function () {"
                      "    window.stateWhileOpen = results.menu.state; })"));
    bool opened = false;
    // The popup opens at some time after the request is sent, so a timer looks for it every 50 ms.
    // It is a timer because it also runs while the menu is open.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        // Stopped first, so that no later tick pushes or closes a second time.
        closer.stop();
        opened = true;
        // Pushed before the menu closes, so that it is ahead of the answer on its way to the page,
        // which then finds the promise still pending.
        pusher->send("menu-open");
        popup->close();
    });
    closer.start(50);
    // "withAction" makes the module add an action, so that there is a popup at all. Closing it
    // picks nothing, and the promise still resolves.
    js(QStringLiteral("settle('menu', client.contextMenu('menu', {withAction: true, id: 4}))"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results.menu.state")).toString(),
                       QStringLiteral("resolved"));
    QVERIFY(opened);
    KORVEL_TRY_COMPARE(js(QStringLiteral("window.stateWhileOpen")).toString(),
                       QStringLiteral("pending"));
    QCOMPARE(js(QStringLiteral("results.menu.value")).toString(), QStringLiteral("undefined"));
    QCOMPARE(menuModule->lastData, std::string(R"({"id":4,"withAction":true})"));
}

// Sent straight to the drawing widget and handled before the call returns, whatever the real
// pointer does. The global position is worked out from the local one, as a window drag is followed
// in global coordinates.
void tst_Client::sendMouse(QEvent::Type type, const QPoint &local, Qt::MouseButton button,
                           Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, renderChild()->mapToGlobal(local), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(renderChild(), &event);
}

void tst_Client::dragRegionFollowsPointer_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QString>("event"); // what the window module hears last
    // The rows run in order over one page: each moves the pointer on from the row before.
    const QPoint button(-30, 30); // from the right edge of the page
    // Only brings the pointer to a known place outside the title bar; with no event expected, the
    // row ends after the move.
    QTest::newRow("page") << QPoint(200, 200) << "";
    QTest::newRow("title bar") << QPoint(200, 30) << "drag-enter";
    QTest::newRow("button in the title bar") << button << "drag-leave";
    QTest::newRow("title bar again") << QPoint(210, 20) << "drag-enter";
    QTest::newRow("page again") << QPoint(200, 200) << "drag-leave";
}

void tst_Client::dragRegionFollowsPointer()
{
    QFETCH(QPoint, point);
    QFETCH(QString, event);
    if (point.x() < 0)
        point.rx() += renderChild()->width();
    // Counted before the move, so that the wait below is for one event more and does not take the
    // previous row's for its own.
    const int heard = windowModule->events.size();
    QVERIFY(waitForFrames(view));
    sendMouse(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
    if (event.isEmpty())
        return;
    KORVEL_TRY_COMPARE(windowModule->events.size(), heard + 1);
    QCOMPARE(windowModule->events.last(), event);
}

// Drags the window by its title bar and expects it to follow, then tries the same from a button
// there and expects it to stay.
void tst_Client::dragRegionMovesFramelessWindow()
{
    const QPoint bar(200, 30), button(renderChild()->width() - 30, 30), delta(70, 40);
    const auto drag = [this, delta](const QPoint &from) {
        const QPoint start = renderChild()->mapToGlobal(from);
        sendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step) {
            // Multiplied before it is divided, so the last step lands exactly on the goal. QPoint
            // rounds the quarters of (70, 40): (18, 10), (35, 20), (53, 30), (70, 40).
            const QPoint global = start + delta * step / 4;
            // Mapped anew at each step: the window moves along under the pointer, so the same
            // global point has another local position every time.
            sendMouse(QEvent::MouseMove, renderChild()->mapFromGlobal(global), Qt::NoButton,
                      Qt::LeftButton);
        }
        sendMouse(QEvent::MouseButtonRelease, renderChild()->mapFromGlobal(start + delta),
                  Qt::LeftButton, Qt::NoButton);
    };

    // Expects the pointer to be outside the drag region, as the rows before leave it. The move
    // onto the button then reports nothing, and the one onto the bar gives the only event in the
    // list.
    windowModule->events.clear();
    QVERIFY(waitForFrames(view));
    sendMouse(QEvent::MouseMove, button, Qt::NoButton, Qt::NoButton);
    sendMouse(QEvent::MouseMove, bar, Qt::NoButton, Qt::NoButton);
    KORVEL_TRY_COMPARE(windowModule->events, QStringList{QStringLiteral("drag-enter")});
    const QPoint before = host->pos();
    drag(bar);
    // Polled, because the window system may report the new position only later.
    KORVEL_TRY_COMPARE(host->pos(), before + delta);

    // Over a button of the title bar the drag is off: the window stays.
    sendMouse(QEvent::MouseMove, button, Qt::NoButton, Qt::NoButton);
    KORVEL_TRY_COMPARE(windowModule->events.last(), QStringLiteral("drag-leave"));
    drag(button); // the filter handles each event while it is sent
    QCOMPARE(host->pos(), before + delta);
}

void tst_Client::progressArrivesInOrderBeforeTheAnswer()
{
    // Each notice is noted with the state of the promise at that moment, so a notice that came
    // after the answer would read "3 resolved".
    js(QStringLiteral("window.steps = [];"
                      "settle('progress', client.request('slow', 'worker', 'done', {"
                      "    onProgress: function (step) {"
                      "        steps.push(step + ' ' + results.progress.state); }}))"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results.progress.state")).toString(),
                       QStringLiteral("resolved"));
    QCOMPARE(js(QStringLiteral("steps.join()")).toString(),
             QStringLiteral("1 pending,2 pending,3 pending"));
    QCOMPARE(js(QStringLiteral("results.progress.value")).toString(), QStringLiteral(R"("done")"));
}

void tst_Client::abortCancelsTheRequest()
{
    // With the list emptied, its size tells when the new request has reached the module.
    slowModule->held.clear();
    const int cancels = slowModule->cancels;
    js(QStringLiteral("window.abort = new AbortController();"
                      "client.request('slow', 'hold', null, {signal: abort.signal})"
                      "    .catch(function (e) { window.aborted = e instanceof DOMException &&"
                      "                                        e.name === 'AbortError'; });"));
    // The abort has to wait for this. Before it, the request might not have been sent yet, and no
    // cancel would have to reach the module.
    KORVEL_TRY_COMPARE(slowModule->held.size(), size_t(1));
    js(QStringLiteral("abort.abort()"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("window.aborted")), QVariant(true));
    // The page settles its promise on its own side; the cancel reaches the module by a separate
    // message, so it gets its own wait.
    KORVEL_TRY_COMPARE(slowModule->cancels, cancels + 1);
    QVERIFY(slowModule->held.front().isCancelled());
    // an answer after the cancel reaches nobody
    slowModule->held.front().resolve(1);

    // a signal aborted already: nothing is sent
    js(QStringLiteral("client.request('slow', 'hold', null, {signal: abort.signal})"
                      "    .catch(function (e) { window.abortedAtOnce = e.name; });"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("window.abortedAtOnce")).toString(),
                       QStringLiteral("AbortError"));
    // Still the one entry of the first request, so the second never reached the module.
    QCOMPARE(slowModule->held.size(), size_t(1));
}

// Texts sent as they are, past the client, which would supply a fitting id by itself. The replies
// are compared as exact text.
void tst_Client::wireTextsFromThePage_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // The rows run in order over one page: "w1" stays pending from the first row on.
    QTest::newRow("pending") << R"({"module":"slow","event":"hold","id":"w1"})"
                             << R"({"pending":"w1"})";
    // The id is still held by the row above, so a second request may not take it, although it is
    // for another event.
    QTest::newRow("id already pending") << R"({"module":"slow","event":"later","id":"w1"})"
                                        << R"({"error":"request id is already pending"})";
    QTest::newRow("no id") << R"({"module":"slow","event":"later"})"
                           << R"({"error":"request has no id"})";
    // An id of null is treated like a missing one.
    QTest::newRow("id of another type") << R"({"module":"slow","event":"later","id":null})"
                                        << R"({"error":"request has no id"})";
    QTest::newRow("cancel") << R"({"cancel":"w1"})"
                            << "{}";
    // The first cancel ended the request, so its id is no longer known.
    QTest::newRow("cancel again") << R"({"cancel":"w1"})"
                                  << R"({"error":"no pending request"})";
}

void tst_Client::wireTextsFromThePage()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);

    const QString tag = QStringLiteral("'raw %1'").arg(QString::fromUtf8(QTest::currentDataTag()));
    // The request is full of double quotes, which can stay as they are within the single quotes of
    // jsonString().
    js(QStringLiteral("raw(%1, %2)").arg(tag, jsonString(request)));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results[%1]").arg(tag)).toString(), reply);
}

// Promise.all() keeps the order of the calls, whatever order the pool answers in, so value i equal
// to i means that each answer found its own request. A rejection leaves its text in "many", and
// the failed comparison shows it.
void tst_Client::thousandDeferredRequestsFromThePool()
{
    js(QStringLiteral(
        "window.many = null;"
        "(function () {"
        "    const calls = [];"
        "    for (let i = 0; i < 1000; ++i) calls.push(client.request('slow', 'worker', i));"
        "    Promise.all(calls).then(function (values) {"
        "        window.many = values.every(function (v, i) { return v === i; });"
        "    }, function (e) { window.many = String(e); });"
        "})()"));
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.many")), QVariant(true), 20000);
    // Nothing may be left behind for settled requests, including those of the earlier tests on
    // this page.
    QCOMPARE(js(QStringLiteral("client._pending.size")).toInt(), 0);
}

void tst_Client::menuLeavesTheEngineRunning()
{
    // a second view of the same page, to be served while the first one's menu is open
    QWidget otherHost;
    auto *other =
        new WebEngineView(QUrl(QStringLiteral("qrc:///client/page.html")), false, &otherHost);
    other->getWebEventDispatch()->addEventModule(new EchoModule);
    otherHost.show();
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(
        evaluate(other->page(), QStringLiteral("window.ready === true")), QVariant(true), 20000);

    // Ticks only while the GUI thread's event loop runs, so the count shows whether the open menu
    // holds it up.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);
    menuModule->chosen = 0;
    js(QStringLiteral("settle('open menu', client.contextMenu('menu', {withAction: true}))"));
    KORVEL_TRY_VERIFY(QApplication::activePopupWidget());
    // Gives null if the popup is not a menu, hence the check before it gets any keys.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);

    const int ticksAtOpen = ticks;
    evaluate(other->page(),
             QStringLiteral("settle('meanwhile', client.request('echo', 'echo', 'other view'))"));
    // "later" answers by a timer on the GUI thread, so the view that owns the menu is served too,
    // not only the other one.
    js(QStringLiteral("settle('own', client.request('slow', 'later', 'own view'))"));
    KORVEL_TRY_COMPARE(
        evaluate(other->page(), QStringLiteral("results.meanwhile.value")).toString(),
        QStringLiteral(R"("other view")"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results.own.value")).toString(),
                       QStringLiteral(R"("own view")"));
    // At least four more ticks of 20 ms each since the menu was seen open.
    KORVEL_TRY_VERIFY(ticks > ticksAtOpen + 3);
    // Without this the answers above could have come after the menu had closed, and would prove
    // nothing.
    QVERIFY(menu->isVisible());
    QCOMPARE(js(QStringLiteral("results['open menu'].state")).toString(),
             QStringLiteral("pending"));

    // The first key selects the only action and the second picks it, which closes the menu and
    // lets the request finish.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    // The kit's wait does not see the chosen action's answer here, QTRY_COMPARE's does: left for
    // a look at the kit.
    QTRY_COMPARE(js(QStringLiteral("results['open menu'].state")).toString(),
                 QStringLiteral("resolved"));
    QCOMPARE(menuModule->chosen, 1);
}

void tst_Client::fragmentKeepsAndReloadCancelsPendingRequests()
{
    slowModule->held.clear();
    const int cancels = slowModule->cancels;
    // A change of the fragment stays in the same document, so the request sent just before it has
    // to stay pending.
    js(QStringLiteral("client.request('slow', 'hold'); location.hash = 'elsewhere';"));
    KORVEL_TRY_COMPARE(slowModule->held.size(), size_t(1));
    // A full round trip after the change of the hash. A cancel caused by it would have had the
    // time to arrive before the check below.
    js(QStringLiteral("settle('after hash', client.request('slow', 'later', 1))"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results['after hash'].state")).toString(),
                       QStringLiteral("resolved"));
    QVERIFY(!slowModule->held.front().isCancelled());

    // Set up before reload(), so that the count of 1 is this load and no earlier one.
    QSignalSpy loaded(view, &WebEngineView::loadFinished);
    view->reload();
    KORVEL_TRY_COMPARE(slowModule->cancels, cancels + 1);
    QVERIFY(slowModule->held.front().isCancelled());
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    // The old document was ready as well, so this says something only after the load has finished.
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.ready === true")), QVariant(true),
                                    20000);
    // the new document is served as before
    js(QStringLiteral("settle('fresh', client.request('slow', 'later', 'fresh'))"));
    KORVEL_TRY_COMPARE(js(QStringLiteral("results.fresh.value")).toString(),
                       QStringLiteral(R"("fresh")"));
}

void tst_Client::deletedViewCancelsPendingRequests()
{
    // The host lives on the stack and is the view's parent, so the view is also removed if a check
    // fails before the explicit delete.
    QWidget otherHost;
    auto *other =
        new WebEngineView(QUrl(QStringLiteral("qrc:///client/page.html")), false, &otherHost);
    // A module of its own, as it goes down with this view; the shared one is still in the other
    // view's dispatcher.
    auto *slow = new SlowModule;
    other->getWebEventDispatch()->addEventModule(slow);
    otherHost.show();
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(
        evaluate(other->page(), QStringLiteral("window.ready === true")), QVariant(true), 20000);
    evaluate(other->page(), QStringLiteral("client.request('slow', 'hold');"
                                           "client.request('slow', 'hold');"));
    KORVEL_TRY_COMPARE(slow->held.size(), size_t(2));
    // Copies, because the module's own list goes with the module. "slow" itself must not be
    // touched after the delete.
    std::vector<PendingReply> kept = slow->held;
    bool cancelledBeforeModuleGone = false;
    // Runs after the callback that the module registered for the same request, and before the
    // second request is cancelled: then the count is exactly 1. It reads the module, so it also
    // relies on the cancels coming before the module is destroyed.
    kept.front().onCancel([&] { cancelledBeforeModuleGone = slow->cancels == 1; });

    delete other;
    QVERIFY(cancelledBeforeModuleGone);
    // the module, dispatcher and view are gone; the handles still work, on any thread
    QVERIFY(kept.front().isCancelled());
    kept.front().resolve(1);
    // The thread takes its own copy of the handle, and joining at once keeps its calls from
    // overlapping with the clear() below.
    std::thread([reply = kept.back()] {
        reply.progress(1);
        reply.reject(2);
    }).join();
    // The last handles go when there is no view left, which has to work as well.
    kept.clear();
}

QTEST_MAIN(tst_Client)
#include "tst_client.moc"
