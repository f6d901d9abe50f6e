// Module rules: which modules and events the documents of each trusted origin reach, checked on
// the live documents of two views, one on the start origin and one on an added origin, each
// served by a local HTTP server on 127.0.0.1.

#include "WebEngineView.h"
#include "WebEventDispatch.h"
#include "localhttpserver.h"
#include "pagescript.h"
#include "traced.h"

#include <KorvelTest.h>
#include <Trace.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int loadTimeoutMs = 30000;

// Compared with the whole reply text; requests() also uses it to decide whether the trace must
// hold a refusal.
const QString notAllowed = QStringLiteral(R"({"error":"module is not allowed for this page"})");

// In the request of every row, and so never in a trace.
const QString marker = QStringLiteral("MARKER-c41e");

// Counts everything that reaches it: requests, context menus and cancels. Answers every event
// with its name, and "later" later, holding the request until the test lets it go.
class Recorder : public EventModule
{
public:
    explicit Recorder(std::string name)
        : EventModule(std::move(name))
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        // Counted before the event is looked at, so a request without an event counts too; its
        // answer is then the empty string.
        ++calls;
        if (event != "later") {
            request["response"] = event;
            return true;
        }
        // One handle is kept, so a second "later" replaces the first. A cancel that gets through
        // runs the callback and raises the count, which is how the cancel rows tell it from a
        // refused one.
        pending = deferReply(request);
        pending.onCancel([this] { ++calls; });
        return true;
    }

    void contextMenu(const nlohmann::json &, QMenu *) override { ++calls; }

    int calls = 0;
    PendingReply pending;
};

// A page that keeps every push and broadcast it hears, and sends request texts with send().
QByteArray bridgedPage()
{
    // The channel script is written into the page itself, so a server or folder has a single
    // document to offer. If the script can't be opened the result is empty, which initTestCase()
    // checks for.
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly))
        return QByteArray();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>" + channelScript.readAll() +
           R"(</script><script>
"use strict";
var page = { bridge: null, pushes: [], stayed: true };
new QWebChannel(qt.webChannelTransport, function (channel) {
    page.bridge = channel.objects.WebEventDispatch;
    page.bridge.signalToWeb.connect(function (json) { page.pushes.push(JSON.parse(json)); });
});
function send(text) {
    return new Promise(function (resolve) { page.bridge.msgToQt(text, resolve); });
}
</script></head><body></body></html>)";
}

// A shown view that trusts both servers' origins, with the modules "notes" and "desktop".
struct RuledView
{
    // The view takes host as its parent, so host has to stay declared before it: members are built
    // in the order of their declaration.
    RuledView(const QUrl &start, const QUrl &added)
        : view(new WebEngineView(start, false, &host))
        , notes(new Recorder("notes"))
        , desktop(new Recorder("desktop"))
    {
        // Just the second origin is named here; the origin of the start URL is trusted already, as
        // the rows of rulesByOrigin() expect.
        view->addTrustedOrigin(added);
        view->getWebEventDispatch()->addEventModule(notes);
        view->getWebEventDispatch()->addEventModule(desktop);
        host.resize(300, 200);
        host.show();
    }

    bool waitUntilBridged()
    {
        // The typeof test keeps the script from throwing while the document has not yet defined
        // page. The bridge is set in the channel's callback, so once it is not null, send() can
        // use it.
        return KorvelTest::waitUntil(
            view, QStringLiteral("typeof page === 'object' && page.bridge !== null"),
            loadTimeoutMs);
    }

    QString send(const QString &text)
    {
        // The text goes in as a script literal, since requests are full of quotes. The promise
        // resolves with the dispatcher's reply, and a refusal is a reply like any other.
        return KorvelTest::evaluate(view, QStringLiteral("send(%1)").arg(jsLiteral(text)))
            .toString();
    }

    // Both modules are summed, so a request that ended up at the wrong one would show as well.
    int calls() const { return notes->calls + desktop->calls; }

    QWidget host;
    // a child of host
    WebEngineView *const view;
    // owned by the view's dispatcher
    Recorder *const notes;
    Recorder *const desktop;
};

// true when the trace's refusal lies within the time of its request's slice
bool refusedWithin(const QJsonArray &events)
{
    // The starting values make the result false when either event is missing: without a refusal -1
    // lies before start, and without a request the end of -1 lies before the start of 0.
    double refused = -1;
    double start = 0;
    double end = -1;
    for (const QJsonValue &value : events) {
        const QJsonObject event = value.toObject();
        const double ts = event.value(QStringLiteral("ts")).toDouble();
        if (event.value(QStringLiteral("cat")).toString() == QLatin1String("refusal"))
            refused = ts;
        if (event.value(QStringLiteral("cat")).toString() == QLatin1String("request")) {
            // A slice with ts 100 and dur 40 covers 100 to 140, both ends included, so a refusal
            // at 120 lies within it.
            start = ts;
            end = ts + event.value(QStringLiteral("dur")).toDouble();
        }
    }
    return refused >= start && refused <= end;
}

QStringList noRule()
{
    // An empty list is a rule in its own right, one that lets nothing through, so "no rule" needs
    // a value of its own. applyRule() compares with it and never hands it to the view.
    return {QStringLiteral("<none>")};
}

} // namespace

// Two views live through the whole run. A row of requests() or pushes() picks the view by the
// document it shows, sets a rule for one origin, acts and checks; cleanup() then takes the rules
// away again. Rows thus share documents, recorders and the id counter, and a new test must not
// leave a rule or a pending request behind that cleanup() does not cover.
class tst_ModuleAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void requests_data();
    void requests();
    void pushes_data();
    void pushes();
    void rulesByOrigin_data();
    void rulesByOrigin();
    void nestedFolders();

private:
    RuledView &viewShowing(const QString &document);
    QUrl originUrl(const QString &origin) const;
    void applyRule(RuledView &ruled, const QString &origin, const QStringList &rule);

    // Declared before the views, so that they are destroyed after them and outlive the pages they
    // serve.
    LocalHttpServer startServer;
    LocalHttpServer addedServer;
    std::unique_ptr<RuledView> onStart;
    std::unique_ptr<RuledView> onAdded;
    // Counts on across rows and across both views, so a cancel can't hit the id of an earlier row.
    int lastId = 0;
};

void tst_ModuleAccess::initTestCase()
{
    QVERIFY(startServer.isListening() && addedServer.isListening());
    const QByteArray page = bridgedPage();
    QVERIFY(!page.isEmpty());
    startServer.serve(QStringLiteral("/page.html"), page);
    addedServer.serve(QStringLiteral("/page.html"), page);
    const QUrl start = startServer.url(QStringLiteral("/page.html"));
    const QUrl added = addedServer.url(QStringLiteral("/page.html"));
    // Both views trust the same two origins and differ just in the document they show. That lets a
    // row combine any document with a rule for either origin.
    onStart = std::make_unique<RuledView>(start, added);
    onAdded = std::make_unique<RuledView>(start, added);
    onAdded->view->load(added);
    QVERIFY2(onStart->waitUntilBridged(), qPrintable(KorvelTest::lastFailure()));
    QVERIFY2(onAdded->waitUntilBridged(), qPrintable(KorvelTest::lastFailure()));
}

// Every row starts without rules, from the same documents: rules apply without a reload.
void tst_ModuleAccess::cleanup()
{
    for (RuledView *ruled : {onStart.get(), onAdded.get()}) {
        // A row may have set its rule for the origin that its document is not on, so the rules of
        // both origins are cleared in both views.
        for (const QUrl &origin : ruled->view->getTrustedOrigins())
            ruled->view->clearAllowedModules(origin);
        // Lets go of the "later" request that a cancel row left in the recorder; it must not reach
        // into the next row.
        ruled->notes->pending = PendingReply();
        ruled->desktop->pending = PendingReply();
        QVERIFY(KorvelTest::evaluate(ruled->view, QStringLiteral("page.stayed")).toBool());
    }
}

RuledView &tst_ModuleAccess::viewShowing(const QString &document)
{
    // Any name other than "start" means the added origin, here as in originUrl(), so a misspelt
    // name in a row would pick the added one without an error.
    return document == QLatin1String("start") ? *onStart : *onAdded;
}

QUrl tst_ModuleAccess::originUrl(const QString &origin) const
{
    const LocalHttpServer &server = origin == QLatin1String("start") ? startServer : addedServer;
    return server.url(QStringLiteral("/"));
}

void tst_ModuleAccess::applyRule(RuledView &ruled, const QString &origin, const QStringList &rule)
{
    // With noRule() the view is left untouched. Otherwise the origin has to accept the rule, or
    // the row would go on to check something else than it says.
    if (rule != noRule())
        QVERIFY(ruled.view->setAllowedModules(originUrl(origin), rule));
}

void tst_ModuleAccess::requests_data()
{
    // "document" says whose page sends the request and "ruleOrigin" for which origin the rule is
    // set. Where they differ, the row shows that a rule leaves the documents of the other origin
    // alone.
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("ruleOrigin");
    QTest::addColumn<QStringList>("rule");
    QTest::addColumn<QString>("module");
    // an event, "context-menu", or "cancel": a cancel of a pending "later" sent before the rule
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("called");

    const QStringList notesOnly{QStringLiteral("notes")};
    // A bare name lists a whole module, "module.event" a single event of it. This list allows
    // everything of "notes" but just one event of "desktop".
    const QStringList dashboard{QStringLiteral("notes"), QStringLiteral("desktop.open-url")};
    const QStringList none;
    // The reply to a context menu or a cancel that is let through: there is no response to carry,
    // so no "data" either.
    const QString ok = QStringLiteral("{}");
    auto row = [](const char *name, const char *document, const char *ruleOrigin,
                  const QStringList &rule, const char *module, const char *event,
                  const QString &reply, bool called) {
        QTest::newRow(name) << QString::fromLatin1(document) << QString::fromLatin1(ruleOrigin)
                            << rule << QString::fromLatin1(module) << QString::fromLatin1(event)
                            << reply << called;
    };
    auto answer = [](const char *event) {
        // The dispatcher puts the recorder's response under "data": the event "reveal" comes back
        // as {"data":"reveal"}.
        return QStringLiteral(R"({"data":"%1"})").arg(QLatin1String(event));
    };

    row("no rule", "start", "start", noRule(), "desktop", "reveal", answer("reveal"), true);
    row("start: module listed", "start", "start", notesOnly, "notes", "add", answer("add"), true);
    row("start: module left out", "start", "start", notesOnly, "desktop", "reveal", notAllowed,
        false);
    // No module "ghost" is registered, yet the reply is the same as for a known module that is
    // left out, so the page can't tell the two apart.
    row("start: unknown module", "start", "start", notesOnly, "ghost", "add", notAllowed, false);
    // Differs from the first row: an empty list refuses everything, while no rule lets everything
    // through.
    row("start: empty list", "start", "start", none, "notes", "add", notAllowed, false);
    row("start: event listed", "start", "start", {QStringLiteral("desktop.open-url")}, "desktop",
        "open-url", answer("open-url"), true);
    row("start: other event", "start", "start", {QStringLiteral("desktop.open-url")}, "desktop",
        "reveal", notAllowed, false);
    // An entry for one event does not cover a request that names no event.
    row("start: no event", "start", "start", {QStringLiteral("desktop.open-url")}, "desktop", "",
        notAllowed, false);
    row("start: rule of the added origin", "start", "added", none, "notes", "add", answer("add"),
        true);
    row("added: module listed", "added", "added", dashboard, "notes", "delete", answer("delete"),
        true);
    row("added: event listed", "added", "added", dashboard, "desktop", "open-url",
        answer("open-url"), true);
    row("added: event left out", "added", "added", dashboard, "desktop", "clipboard-read",
        notAllowed, false);
    row("added: empty list", "added", "added", none, "desktop", "open-url", notAllowed, false);
    row("added: rule of the start origin", "added", "start", none, "desktop", "clipboard-read",
        answer("clipboard-read"), true);
    row("menu: module listed", "start", "start", notesOnly, "notes", "context-menu", ok, true);
    row("menu: module left out", "added", "added", dashboard, "desktop", "context-menu", notAllowed,
        false);
    // A context menu is judged like an event named "context-menu": "notes.add" does not cover it,
    // while "notes.context-menu" and the bare "notes" do.
    row("menu: other event listed", "start", "start", {QStringLiteral("notes.add")}, "notes",
        "context-menu", notAllowed, false);
    row("menu: listed as an event", "start", "start", {QStringLiteral("notes.context-menu")},
        "notes", "context-menu", ok, true);
    // A cancel carries nothing but an id. It is judged by the module and event of the request it
    // would end, here "notes" and "later", under the rules in force when the cancel arrives.
    row("cancel: module still listed", "start", "start", notesOnly, "notes", "cancel", ok, true);
    row("cancel: module left out since", "start", "start", {QStringLiteral("desktop")}, "notes",
        "cancel", notAllowed, false);
    row("cancel: event listed", "added", "added", {QStringLiteral("notes.later")}, "notes",
        "cancel", ok, true);
    // mid(1) drops "notes" and leaves "desktop.open-url" alone.
    row("cancel: other event listed", "added", "added", dashboard.mid(1), "notes", "cancel",
        notAllowed, false);
    row("cancel: empty list since", "added", "added", none, "notes", "cancel", notAllowed, false);
}

void tst_ModuleAccess::requests()
{
    QFETCH(QString, document);
    QFETCH(QString, ruleOrigin);
    QFETCH(QStringList, rule);
    QFETCH(QString, module);
    QFETCH(QString, event);
    QFETCH(QString, reply);
    QFETCH(bool, called);

    RuledView &ruled = viewShowing(document);
    const int id = ++lastId;
    const bool cancel = event == QLatin1String("cancel");
    if (cancel) {
        // Sent before applyRule(), because several of these rules would refuse "later" itself and
        // there would be nothing left to cancel.
        const QString later =
            QStringLiteral(R"({"module":"%1","event":"later","id":%2})").arg(module).arg(id);
        QCOMPARE(ruled.send(later), QStringLiteral(R"({"pending":%1})").arg(id));
    }
    applyRule(ruled, ruleOrigin, rule);
    // Read after the "later" request, which raises the count itself; from here on just the request
    // under test can change it.
    const int before = ruled.calls();

    QString request = QStringLiteral(R"({"module":"%1","data":"%2"})").arg(module, marker);
    if (cancel)
        request = QStringLiteral(R"({"cancel":%1})").arg(id);
    else if (!event.isEmpty())
        request = QStringLiteral(R"({"module":"%1","event":"%2","id":%3,"data":"%4"})")
                      .arg(module, event)
                      .arg(id)
                      .arg(marker);
    // A fresh directory for each row, removed with its trace when the row ends.
    const QTemporaryDir directory;
    const QString trace = directory.filePath(QStringLiteral("trace.json"));
    QVERIFY(Trace::start(trace));
    // This is the one request sent between start and stop, which is why the trace is expected to
    // hold exactly one request slice.
    QCOMPARE(ruled.send(request), reply);
    Trace::stop();
    QCOMPARE(ruled.calls() > before, called);

    // a refusal is traced with its reason, inside the slice of its request, which has its name
    QStringList refusals;
    // The size is that of the request in UTF-8: {"cancel":7} gives 12 bytes. The origin is that of
    // the sending document, not the one the rule was set for, and is written without the final
    // slash. For allowed rows the list stays empty, so the comparison also shows that nothing was
    // refused.
    if (reply == notAllowed)
        refusals << QStringLiteral(R"(refused {"bytes":%1,"origin":"%2","reason":"module is not )"
                                   R"(allowed for this page"})")
                        .arg(request.toUtf8().size())
                        .arg(originUrl(document).toString(QUrl::RemovePath));
    const QJsonArray events = KorvelTest::traceEvents(trace);
    QCOMPARE(traced(events, QStringLiteral("refusal")), refusals);
    const QStringList requests = traced(events, QStringLiteral("request"));
    QCOMPARE(requests.size(), 1);
    // A cancel names no module, so its slice has a fixed name. A row without an event keeps the
    // dot: "desktop" and "" give "desktop.".
    const QString name = cancel ? QStringLiteral("(no module)") : module + QLatin1Char('.') + event;
    // The added space makes the whole name count: "notes.add" would not match a slice named
    // "notes.added".
    QVERIFY2(requests.first().startsWith(name + QLatin1Char(' ')), qPrintable(requests.first()));
    if (!refusals.isEmpty())
        QVERIFY(refusedWithin(events));
    // The raw file is searched rather than the parsed events, so the marker would be found
    // wherever it stood.
    QFile written(trace);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(!written.readAll().contains(marker.toUtf8()));
}

void tst_ModuleAccess::pushes_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("ruleOrigin");
    QTest::addColumn<QStringList>("rule");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<bool>("received");

    const QStringList dashboard{QStringLiteral("notes"), QStringLiteral("desktop.open-url")};
    auto row = [](const QByteArray &name, const char *document, const char *ruleOrigin,
                  const QStringList &rule, const char *module, const char *event, bool broadcast,
                  bool received) {
        QTest::newRow(name.constData())
            << QString::fromLatin1(document) << QString::fromLatin1(ruleOrigin) << rule
            << QString::fromLatin1(module) << QString::fromLatin1(event) << broadcast << received;
    };
    // The seven cases run once as a send and once as a broadcast, 14 rows in all. The prefix keeps
    // their names distinct, which pushes() depends on.
    for (const bool broadcast : {false, true}) {
        const QByteArray kind = broadcast ? "broadcast" : "send";
        auto name = [&kind](const char *what) {
            return QByteArray(kind).append(": ").append(what);
        };
        row(name("no rule"), "start", "start", noRule(), "desktop", "state", broadcast, true);
        row(name("module listed"), "added", "added", dashboard, "notes", "saved", broadcast, true);
        row(name("module left out"), "start", "start", {QStringLiteral("desktop")}, "notes",
            "saved", broadcast, false);
        row(name("event listed"), "added", "added", dashboard, "desktop", "open-url", broadcast,
            true);
        row(name("event left out"), "added", "added", dashboard, "desktop", "state", broadcast,
            false);
        row(name("empty list"), "start", "start", QStringList(), "notes", "saved", broadcast,
            false);
        // The rule is empty, but it belongs to the start origin while the document is on the added
        // one, so the push arrives.
        row(name("rule of another origin"), "added", "start", QStringList(), "notes", "saved",
            broadcast, true);
    }
}

void tst_ModuleAccess::pushes()
{
    QFETCH(QString, document);
    QFETCH(QString, ruleOrigin);
    QFETCH(QStringList, rule);
    QFETCH(QString, module);
    QFETCH(QString, event);
    QFETCH(bool, broadcast);
    QFETCH(bool, received);

    RuledView &ruled = viewShowing(document);
    applyRule(ruled, ruleOrigin, rule);
    Recorder *sender = module == QLatin1String("notes") ? ruled.notes : ruled.desktop;
    // The page keeps its pushes through all rows and nothing empties the list. The row's own name
    // as data keeps a push of an earlier row from being taken for this one.
    const std::string tag = QTest::currentDataTag();
    if (broadcast)
        sender->broadcast(event.toStdString(), tag);
    else
        sender->send(event.toStdString(), tag);
    // Replies come on the same transport as pushes, after them: once this one is in, a push
    // that was sent has been heard.
    QVERIFY(!ruled.send(QStringLiteral("{}")).isEmpty());
    // A broadcast reaches the page under the module name "*", while the rule is still judged by
    // the module that sent it. All three values go in with a single arg() call, so a % inside one
    // of them is not taken for a placeholder.
    const QString heard =
        QStringLiteral("page.pushes.some(function (p) { return p.module === %1 && p.event === %2 "
                       "&& p.data === %3; })")
            .arg(jsLiteral(broadcast ? QStringLiteral("*") : module), jsLiteral(event),
                 jsLiteral(QString::fromStdString(tag)));
    QCOMPARE(KorvelTest::evaluate(ruled.view, heard).toBool(), received);
}

void tst_ModuleAccess::rulesByOrigin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("key");

    // Without its path the URL also loses the final slash, and this is the form in which the view
    // writes its keys.
    const QString start = originUrl(QStringLiteral("start")).adjusted(QUrl::RemovePath).toString();
    // Any URL of the origin may name it: path, query and fragment play no part in the key.
    QTest::newRow("a page of the start origin")
        << startServer.url(QStringLiteral("/page.html?x#y")).toString() << true << start;
    QTest::newRow("the start origin") << start << true << start;
    const QString added = originUrl(QStringLiteral("added")).adjusted(QUrl::RemovePath).toString();
    QTest::newRow("the added origin") << added << true << added;
    // The same host as both servers, but the port belongs to the origin, so the rule is not taken.
    QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:1/") << false << QString();
    QTest::newRow("qrc, not trusted") << QStringLiteral("qrc:/page.html") << false << QString();
    QTest::newRow("data") << QStringLiteral("data:text/html,x") << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
}

// The rules in force, by trusted origin as getTrustedOrigins writes it.
void tst_ModuleAccess::rulesByOrigin()
{
    QFETCH(QString, origin);
    QFETCH(bool, taken);
    QFETCH(QString, key);

    WebEngineView *view = onStart->view;
    // "notes" is listed twice on purpose: the view is expected to keep the first of each entry,
    // which leaves the first two.
    const QStringList rule{QStringLiteral("notes"), QStringLiteral("desktop.open-url"),
                           QStringLiteral("notes")};
    QCOMPARE(view->setAllowedModules(QUrl(origin), rule), taken);
    QMap<QString, QStringList> expected;
    // For an origin that is not taken the map stays empty, so a refused call must not leave an
    // entry behind.
    if (taken)
        expected.insert(key, rule.mid(0, 2));
    QCOMPARE(view->getAllowedModules().keys(), expected.keys());
    QCOMPARE(view->getAllowedModules().values(), expected.values());
    QVERIFY(!taken || view->getTrustedOrigins().contains(QUrl(key)));
    // Clears by the same URL that set the rule, page path and query included. The rows with
    // untrusted origins pass through here too, where there is nothing to clear.
    view->clearAllowedModules(QUrl(origin));
    QVERIFY(view->getAllowedModules().isEmpty());
}

// A document under nested trusted folders keeps to the deepest folder's rule, and to none when
// that folder has none.
void tst_ModuleAccess::nestedFolders()
{
    // Declared before the view below, so the view is gone by the time the folder is deleted.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray page = bridgedPage();
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("inner")));
    for (const QString &name : {QStringLiteral("/page.html"), QStringLiteral("/inner/page.html")}) {
        QFile file(root.path() + name);
        // Each file is closed at the end of its pass, so both pages are complete on disk before
        // the view loads one.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(page) == page.size());
    }
    const QUrl outer = QUrl::fromLocalFile(root.path() + QStringLiteral("/page.html"));
    const QUrl inner = QUrl::fromLocalFile(root.path() + QStringLiteral("/inner/page.html"));
    // For local files the folder of the page is what becomes trusted, so this view trusts a folder
    // and another one inside it.
    RuledView ruled(outer, inner);
    ruled.view->load(inner);
    QVERIFY2(ruled.waitUntilBridged(), qPrintable(KorvelTest::lastFailure()));
    // Without an event the recorder answers with the empty string, hence the "data" of "" expected
    // below.
    const QString request = QStringLiteral(R"({"module":"notes","data":"x"})");

    // This rule would refuse "notes". The document lies in the inner folder, which has no rule
    // yet, so the request still goes through.
    QVERIFY(ruled.view->setAllowedModules(outer, {QStringLiteral("desktop")}));
    QCOMPARE(ruled.view->getAllowedModules().keys(),
             QStringList{QUrl::fromLocalFile(root.path() + QStringLiteral("/")).toString()});
    QCOMPARE(ruled.send(request), QStringLiteral(R"({"data":""})"));
    // Here the inner origin is named by its folder, ending in "/inner/", instead of by its page.
    // The empty list now refuses the same request without a reload.
    QVERIFY(ruled.view->setAllowedModules(inner.adjusted(QUrl::RemoveFilename), {}));
    QCOMPARE(ruled.send(request), notAllowed);
    // Just the first of the two requests reached the module; the refused one was stopped before
    // it.
    QCOMPARE(ruled.notes->calls, 1);
    // a folder inside a trusted folder is no trusted origin of its own
    QVERIFY(!ruled.view->setAllowedModules(
        QUrl::fromLocalFile(root.path() + QStringLiteral("/inner/sub/")), {}));
}

QTEST_MAIN(tst_ModuleAccess)
#include "tst_moduleaccess.moc"
