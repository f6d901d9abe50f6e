// Only documents of origins that the view trusts reach its modules: where each kind of
// navigation takes the view, and what the document it ends on can reach. Other origins are
// served from two local HTTP servers on 127.0.0.1.

#include "WebEngineView.h"
#include "WebEventDispatch.h"
#include "localhttpserver.h"
#include "pagescript.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int loadTimeoutMs = 30000;
// How long a refused navigation or drop is given to show up anyway.
constexpr int settleTimeoutMs = 1500;

const QString untrustedReply = QStringLiteral(R"({"error":"page origin is not trusted"})");

// Keeps every request that reached it as "<event> <data>".
class Probe : public EventModule
{
public:
    Probe()
        : EventModule("probe")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        const nlohmann::json &data = request["data"];
        calls << QString::fromStdString(event + ' ' +
                                        (data.is_string() ? data.get<std::string>() : data.dump()));
        request["response"] = true;
        return true;
    }

    QStringList calls;
};

QString jsString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A test page with Qt WebChannel's client written into it, for the origins that cannot load it
// from the resources.
QByteArray pageWithClient(const QString &name)
{
    QByteArray page = readResource(QStringLiteral(":/navigation/") + name);
    const QByteArray client = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    page.replace("<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>",
                 QByteArray("<script>" + client + "</script>"));
    return page;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size();
}

// A shown host window of its own with a view, and the module "probe" on the view.
struct HostedView
{
    explicit HostedView(const QUrl &start)
        : view(new WebEngineView(start, false, &host))
        , probe(new Probe)
        , blocked(view, &WebEngineView::navigationBlocked)
        , newWindows(view, &WebEngineView::newWindowBlocked)
    {
        view->getWebEventDispatch()->addEventModule(probe);
        host.resize(400, 300);
        host.show();
    }

    // Loads \a start again and forgets what happened before.
    void restart(const QUrl &start)
    {
        probe->calls.clear();
        blocked.clear();
        newWindows.clear();
        view->load(start);
    }

    bool waitForCall(const QString &call)
    {
        return QTest::qWaitFor([&] { return probe->calls.contains(call); }, loadTimeoutMs);
    }

    bool waitUntilReady(const QUrl &start)
    {
        return QTest::qWaitForWindowExposed(&host) &&
               waitForCall(QStringLiteral("ready ") + start.toString());
    }

    QVariant eval(const QString &script) { return evaluate(view->page(), script); }

    void clickAt(const QPoint &point)
    {
        QTest::mouseClick(renderChildOf(*view), Qt::LeftButton, Qt::NoModifier, point);
    }

    QWidget host;
    // a child of host
    WebEngineView *const view;
    // owned by the view's dispatcher
    Probe *const probe;
    QSignalSpy blocked;
    QSignalSpy newWindows;
};

int shownWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return int(std::count_if(windows.begin(), windows.end(),
                             [](const QWidget *window) { return window->isVisible(); }));
}

QUrl firstUrl(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QUrl() : spy.first().first().toUrl();
}

QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

void addNavigation(const char *name, const char *start, const char *trusted, const char *action,
                   const char *target, const char *end, const char *blocked, bool reached,
                   bool bridged)
{
    QTest::newRow(name) << utf8(start) << utf8(trusted) << utf8(action) << utf8(target) << utf8(end)
                        << utf8(blocked) << reached << bridged;
}

} // namespace

class TestNavigation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void trustedUrls_data();
    void trustedUrls();
    void trustedOriginsListed();
    void navigation_data();
    void navigation();
    void newWindowsStayClosed_data();
    void newWindowsStayClosed();
    void dropsDoNotNavigate_data();
    void dropsDoNotNavigate();
    void broadcastsReachOnlyTheTrustedView();
    void nothingReachesThePageWhileAnUntrustedLoadIsUnderWay();

private:
    // A view that starts at \a start, shared by the rows that start there: a new view takes
    // seconds to start its renderer, a new load in an old one does not.
    HostedView &viewAt(const QString &start);

    // The URL of a place named in the tables: "qrc:start", "host:target" (the start page's
    // server), "other:target" (another origin), "file:start", ..., or an URL as it is.
    QUrl place(const QString &name) const;

    LocalHttpServer hostServer;
    LocalHttpServer otherServer;
    QTemporaryDir files;
    std::map<QString, std::unique_ptr<HostedView>> views;
};

void TestNavigation::initTestCase()
{
    QVERIFY(hostServer.isListening());
    QVERIFY(otherServer.isListening());
    QVERIFY(files.isValid());
    for (LocalHttpServer *server : {&hostServer, &otherServer}) {
        server->serve(QStringLiteral("/start.html"), pageWithClient(QStringLiteral("start.html")));
        server->serve(QStringLiteral("/target.html"),
                      pageWithClient(QStringLiteral("target.html")));
        server->serve(QStringLiteral("/frame.html"),
                      readResource(QStringLiteral(":/navigation/frame.html")));
    }
    hostServer.redirect(QStringLiteral("/redirect"), place(QStringLiteral("other:target")));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/start.html")),
                      pageWithClient(QStringLiteral("start.html"))));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/sub/target.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/dropped.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    QVERIFY(writeFile(files.filePath(QStringLiteral("outside/target.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    // The shared views start their renderers side by side.
    const QStringList starts = {QStringLiteral("qrc:start"), QStringLiteral("host:start"),
                                QStringLiteral("file:start")};
    for (const QString &start : starts)
        viewAt(start);
    for (const QString &start : starts)
        QVERIFY(views[start]->waitUntilReady(place(start)));
}

void TestNavigation::cleanupTestCase()
{
    views.clear();
}

HostedView &TestNavigation::viewAt(const QString &start)
{
    std::unique_ptr<HostedView> &shared = views[start];
    if (shared)
        shared->restart(place(start));
    else
        shared = std::make_unique<HostedView>(place(start));
    return *shared;
}

QUrl TestNavigation::place(const QString &name) const
{
    const QString scheme = name.section(QLatin1Char(':'), 0, 0);
    const QString page = name.section(QLatin1Char(':'), 1);
    if (scheme == QLatin1String("qrc"))
        return QUrl(QStringLiteral("qrc:/navigation/%1.html").arg(page));
    if (scheme == QLatin1String("host"))
        return hostServer.url(
            QLatin1Char('/') + page +
            (page == QLatin1String("redirect") ? QString() : QStringLiteral(".html")));
    if (scheme == QLatin1String("other"))
        return otherServer.url(QStringLiteral("/%1.html").arg(page));
    if (scheme == QLatin1String("file")) {
        // "start", "sub/target", "dropped", "../outside/target"
        return QUrl(QUrl::fromLocalFile(files.filePath(QStringLiteral("app"))).toString() +
                    QStringLiteral("/%1.html").arg(page));
    }
    return QUrl(name);
}

void TestNavigation::trustedUrls_data()
{
    QTest::addColumn<QUrl>("start");
    QTest::addColumn<QUrl>("added");
    QTest::addColumn<bool>("addedTrusted");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("trusted");

    const QUrl none;
    const QUrl http(QStringLiteral("http://127.0.0.1:1/app/index.html"));
    const QUrl file(QStringLiteral("file:///srv/app/index.html"));
    const QUrl qrc(QStringLiteral("qrc:/app/index.html"));
    auto url = [](const char *text) { return QUrl(QString::fromUtf8(text)); };

    QTest::newRow("http, same origin")
        << http << none << false << url("http://127.0.0.1:1/x?q#f") << true;
    QTest::newRow("http, other port")
        << http << none << false << url("http://127.0.0.1:2/app/index.html") << false;
    QTest::newRow("http, other host")
        << http << none << false << url("http://localhost:1/app/index.html") << false;
    QTest::newRow("http, https") << http << none << false
                                 << url("https://127.0.0.1:1/app/index.html") << false;
    QTest::newRow("http, default port written out")
        << url("http://127.0.0.1/") << none << false << url("http://127.0.0.1:80/x") << true;
    QTest::newRow("http, blob of the origin")
        << http << none << false << url("blob:http://127.0.0.1:1/5e1d") << false;
    QTest::newRow("http, qrc") << http << none << false << url("qrc:/app/index.html") << false;
    QTest::newRow("qrc, any resource")
        << qrc << none << false << url("qrc:///other/page.html") << true;
    QTest::newRow("qrc, file") << qrc << none << false << url("file:///app/index.html") << false;
    QTest::newRow("file, in the folder")
        << file << none << false << url("file:///srv/app/index.html") << true;
    QTest::newRow("file, below the folder")
        << file << none << false << url("file:///srv/app/a/b.html") << true;
    QTest::newRow("file, folder name as prefix")
        << file << none << false << url("file:///srv/apple/b.html") << false;
    QTest::newRow("file, above the folder")
        << file << none << false << url("file:///srv/b.html") << false;
    QTest::newRow("file, out through ..")
        << file << none << false << url("file:///srv/app/../etc/passwd") << false;
    QTest::newRow("file, out through encoded ..")
        << file << none << false << url("file:///srv/app/%2e%2e/etc/passwd") << false;
    QTest::newRow("file, other host")
        << file << none << false << url("file://server/srv/app/index.html") << false;
    QTest::newRow("data start, data")
        << url("data:text/html,x") << none << false << url("data:text/html,x") << false;
    QTest::newRow("qrc, about:blank") << qrc << none << false << url("about:blank") << false;
    QTest::newRow("qrc, javascript:")
        << qrc << none << false << url("javascript:alert(1)") << false;
    QTest::newRow("added development server") << qrc << url("http://127.0.0.1:5173") << true
                                              << url("http://127.0.0.1:5173/src/main.js") << true;
    QTest::newRow("added development server, other port")
        << qrc << url("http://127.0.0.1:5173") << true << url("http://127.0.0.1:5174/") << false;
    QTest::newRow("added folder URL")
        << qrc << url("file:///srv/pages/") << true << url("file:///srv/pages/a.html") << true;
    QTest::newRow("added data:, refused")
        << qrc << url("data:text/html,x") << false << url("data:text/html,x") << false;
    QTest::newRow("added about:blank, refused")
        << qrc << url("about:blank") << false << url("about:blank") << false;
}

void TestNavigation::trustedUrls()
{
    QFETCH(QUrl, start);
    QFETCH(QUrl, added);
    QFETCH(bool, addedTrusted);
    QFETCH(QUrl, url);
    QFETCH(bool, trusted);

    WebEngineView view(start, false, nullptr);
    if (!added.isEmpty())
        QCOMPARE(view.addTrustedOrigin(added), addedTrusted);
    QCOMPARE(view.isTrustedUrl(url), trusted);
}

void TestNavigation::trustedOriginsListed()
{
    WebEngineView view(QUrl(QStringLiteral("http://127.0.0.1:1/app/index.html")), false, nullptr);
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("qrc:/pages/a.html"))));
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("file:///srv/app/index.html"))));
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("http://127.0.0.1:1/other"))));

    QCOMPARE(view.getTrustedOrigins(),
             QList<QUrl>({QUrl(QStringLiteral("http://127.0.0.1:1")), QUrl(QStringLiteral("qrc:")),
                          QUrl(QStringLiteral("file:///srv/app/"))}));
}

void TestNavigation::navigation_data()
{
    QTest::addColumn<QString>("start");
    // an origin that the host trusts besides the start page's, or empty
    QTest::addColumn<QString>("trusted");
    // "script", "click", "form", "frame" (a click into a frame of another origin), "host" (the
    // host loads the target), "reload, script" (the host reloads and the page's script leaves at
    // once), "host, back" (and then goes back), "host, back, page forward"
    // (and then the page's script goes forward)
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("end");
    // the URL that the view reports as blocked; "-" for none
    QTest::addColumn<QString>("blocked");
    // the target document called the module
    QTest::addColumn<bool>("reached");
    // pushes and broadcasts reach the document that the view ends on
    QTest::addColumn<bool>("bridged");

    // Qt 6's engine refuses the data: navigation itself, before the view is asked.
    addNavigation("script to another origin", "qrc:start", "", "script", "other:target",
                  "qrc:start", "other:target", false, true);
    addNavigation("link click to another origin", "qrc:start", "", "click", "other:target",
                  "qrc:start", "other:target", false, true);
    addNavigation("form to another origin", "host:start", "", "form", "other:target", "host:start",
                  "other:target", false, true);
    addNavigation("redirect to another origin", "host:start", "", "script", "host:redirect",
                  "host:start", "other:target", false, true);
    addNavigation("script to data:", "qrc:start", "", "script",
                  "data:text/html,<script>location.hash='loaded'</script>", "qrc:start", "?", false,
                  true);
    addNavigation("frame of another origin sets top.location", "host:start", "", "frame",
                  "other:target", "host:start", "other:target", false, true);
    addNavigation("file outside the start folder", "file:start", "", "script",
                  "file:../outside/target", "file:start", "file:../outside/target", false, true);
    addNavigation("script at once after a host reload", "qrc:start", "", "reload, script",
                  "other:target", "qrc:start", "other:target", false, true);
    addNavigation("host loads another origin", "qrc:start", "", "host", "other:target",
                  "other:target", "-", false, false);
    addNavigation("host load redirected to another origin", "qrc:start", "", "host",
                  "host:redirect", "other:target", "-", false, false);
    addNavigation("host goes back from another origin", "qrc:start", "", "host, back",
                  "other:target", "qrc:start", "-", false, true);
    addNavigation("page goes forward to another origin", "qrc:start", "",
                  "host, back, page forward", "other:target", "qrc:start", "other:target", false,
                  true);
    addNavigation("same origin, http", "host:start", "", "script", "host:target", "host:target",
                  "-", true, true);
    addNavigation("same origin, link click in resources", "qrc:start", "", "click", "qrc:target",
                  "qrc:target", "-", true, true);
    addNavigation("file in the start folder", "file:start", "", "click", "file:sub/target",
                  "file:sub/target", "-", true, true);
    addNavigation("another origin that the host trusts", "qrc:start", "other:target", "script",
                  "other:target", "other:target", "-", true, true);
    addNavigation("redirect to an origin that the host trusts", "host:start", "other:target",
                  "script", "host:redirect", "other:target", "-", true, true);
}

void TestNavigation::navigation()
{
    QFETCH(QString, start);
    QFETCH(QString, trusted);
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(QString, end);
    QFETCH(QString, blocked);
    QFETCH(bool, reached);
    QFETCH(bool, bridged);

    // A view that trusts more than its start page's origin, or whose history matters, is a
    // view of its own.
    std::unique_ptr<HostedView> own;
    if (!trusted.isEmpty() || action.startsWith(QLatin1String("host,")))
        own = std::make_unique<HostedView>(place(start));
    if (!trusted.isEmpty())
        QVERIFY(own->view->addTrustedOrigin(place(trusted)));
    HostedView &page = own ? *own : viewAt(start);
    QVERIFY(page.waitUntilReady(place(start)));
    int otherRequests = otherServer.requestedPaths().size();

    const QString targetUrl = jsString(place(target).toString());
    if (action == QLatin1String("script")) {
        page.eval(QStringLiteral("location.href = %1").arg(targetUrl));
    } else if (action == QLatin1String("click")) {
        page.eval(QStringLiteral("document.getElementById('link').href = %1").arg(targetUrl));
        page.clickAt(QPoint(20, 20));
    } else if (action == QLatin1String("form")) {
        page.eval(QStringLiteral("var form = document.getElementById('form'); form.action = %1; "
                                 "form.submit()")
                      .arg(targetUrl));
    } else if (action == QLatin1String("frame")) {
        QUrl frame = otherServer.url(QStringLiteral("/frame.html"));
        frame.setQuery(QStringLiteral("to=") +
                       QString::fromUtf8(QUrl::toPercentEncoding(place(target).toString())));
        page.eval(QStringLiteral("korvelAddFrame(%1)").arg(jsString(frame.toString())));
        QTRY_VERIFY_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.frameReady")).toBool(),
                                 loadTimeoutMs);
        page.clickAt(QPoint(20, 20));
    } else if (action == QLatin1String("reload, script")) {
        page.eval(QStringLiteral("window.name = %1").arg(targetUrl));
        page.view->reload();
    } else {
        page.view->load(place(target));
        if (action != QLatin1String("host")) {
            // The host takes the view back to the start page; then the page may try to go
            // forward again.
            QTRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.replies.length")),
                                      QVariant(1), loadTimeoutMs);
            page.probe->calls.clear();
            QTRY_VERIFY_WITH_TIMEOUT(page.view->history()->canGoBack(), loadTimeoutMs);
            page.view->back();
            QVERIFY(page.waitUntilReady(place(start)));
            otherRequests = otherServer.requestedPaths().size();
            if (action == QLatin1String("host, back, page forward"))
                page.eval(QStringLiteral("history.forward()"));
        }
    }

    // "-": nothing is refused; "?": the engine may refuse it itself, before the view is asked.
    const bool refused = blocked != QLatin1String("-") && blocked != QLatin1String("?");
    if (refused) {
        QTRY_VERIFY_WITH_TIMEOUT(!page.blocked.isEmpty(), loadTimeoutMs);
        QCOMPARE(firstUrl(page.blocked), place(blocked).adjusted(QUrl::NormalizePathSegments));
    } else if (blocked == QLatin1String("?")) {
        // A navigation that is refused shows nothing: give it the time to show up anyway.
        if (QTest::qWaitFor([&] { return !page.blocked.isEmpty(); }, settleTimeoutMs))
            QCOMPARE(firstUrl(page.blocked).scheme(), QStringLiteral("data"));
    } else {
        if (place(end) != place(start))
            QTRY_COMPARE_WITH_TIMEOUT(page.view->url(), place(end), loadTimeoutMs);
        QCOMPARE(page.blocked.count(), 0);
    }
    if (place(end) != place(start) || action.startsWith(QLatin1String("host,"))) {
        // The document it ends on asked for the module at once; wait for its answer.
        QTRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.replies.length")),
                                  QVariant(1), loadTimeoutMs);
        QCOMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")).toString(),
                 bridged ? QStringLiteral(R"({"data":true})") : untrustedReply);
    }
    QCOMPARE(page.view->url(), place(end).adjusted(QUrl::NormalizePathSegments));
    QCOMPARE(page.probe->calls.contains(
                 QStringLiteral("arrived ") +
                 place(target).adjusted(QUrl::NormalizePathSegments).toString()) ||
                 page.probe->calls.contains(QStringLiteral("arrived ") + place(end).toString()),
             reached);
    if (refused)
        QVERIFY(!otherServer.requestedPaths()
                     .mid(otherRequests)
                     .contains(QStringLiteral("/target.html")));

    QSignalSpy pushes(page.view->getWebEventDispatch(), &WebEventDispatch::signalToWeb);
    page.probe->send("push");
    page.probe->broadcast("cast");
    QCOMPARE(pushes.count(), bridged ? 2 : 0);
    if (bridged)
        QTRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(2));
}

void TestNavigation::newWindowsStayClosed_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<QString>("requested");

    const QString target = jsString(place(QStringLiteral("other:target")).toString());
    QTest::newRow("window.open") << QStringLiteral("window.open(%1)").arg(target) << QPoint()
                                 << utf8("other:target");
    QTest::newRow("window.open without an address")
        << QStringLiteral("window.open()") << QPoint() << QString();
    QTest::newRow("link with target _blank")
        << QStringLiteral("document.getElementById('blank').href = %1").arg(target)
        << QPoint(20, 250) << utf8("other:target");
}

void TestNavigation::newWindowsStayClosed()
{
    QFETCH(QString, script);
    QFETCH(QPoint, click);
    QFETCH(QString, requested);

    const QUrl start = place(QStringLiteral("qrc:start"));
    HostedView &page = viewAt(QStringLiteral("qrc:start"));
    QVERIFY(page.waitUntilReady(start));
    const int windows = shownWindows();
    const int otherRequests = otherServer.requestedPaths().size();

    page.eval(script);
    if (!click.isNull())
        page.clickAt(click);

    QTRY_VERIFY_WITH_TIMEOUT(!page.newWindows.isEmpty(), loadTimeoutMs);
    QCOMPARE(firstUrl(page.newWindows), place(requested));
    QCOMPARE(page.view->url(), start);
    QCOMPARE(shownWindows(), windows);
    QVERIFY(
        !otherServer.requestedPaths().mid(otherRequests).contains(QStringLiteral("/target.html")));
    QCOMPARE(page.blocked.count(), 0);
}

void TestNavigation::dropsDoNotNavigate_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("dropped");
    // the page takes drops itself
    QTest::addColumn<bool>("dropZone");
    // what the page's drop handler got
    QTest::addColumn<QString>("received");

    QTest::newRow("file of the start folder, no drop zone") << "file:start"
                                                            << "file:dropped" << false << QString();
    QTest::newRow("URL of the start origin, no drop zone") << "host:start"
                                                           << "host:target" << false << QString();
    QTest::newRow("file onto a drop zone") << "file:start"
                                           << "file:dropped" << true << "dropped.html";
    QTest::newRow("URL onto a drop zone") << "host:start"
                                          << "host:target" << true << "host:target";
}

void TestNavigation::dropsDoNotNavigate()
{
    QFETCH(QString, start);
    QFETCH(QString, dropped);
    QFETCH(bool, dropZone);
    QFETCH(QString, received);

    HostedView &page = viewAt(start);
    QVERIFY(page.waitUntilReady(place(start)));
    if (dropZone)
        page.eval(QStringLiteral("korvelNav.dropZone = true"));
    QSignalSpy loads(page.view, &WebEngineView::loadStarted);

    QWidget *target = renderChildOf(*page.view);
    QVERIFY(target);
    QMimeData data;
    data.setUrls({place(dropped)});
    const QPoint point = target->rect().center();
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    if (dropZone) {
        const QString expected =
            received.contains(QLatin1Char(':')) ? place(received).toString() : received;
        QTRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.dropped.join(' ')")),
                                  QVariant(expected), loadTimeoutMs);
    }
    QVERIFY(!loads.wait(settleTimeoutMs));
    QCOMPARE(page.view->url(), place(start));
    QCOMPARE(page.blocked.count(), 0);
    QCOMPARE(page.newWindows.count(), 0);
}

void TestNavigation::broadcastsReachOnlyTheTrustedView()
{
    const QUrl start = place(QStringLiteral("qrc:start"));
    HostedView trusted(start);
    HostedView hijacked(start);
    QVERIFY(trusted.waitUntilReady(start));
    QVERIFY(hijacked.waitUntilReady(start));

    // The page cannot take its view elsewhere; the host can, and the document gets no bridge.
    const QUrl other = place(QStringLiteral("other:target"));
    hijacked.eval(QStringLiteral("location.href = %1").arg(jsString(other.toString())));
    QTRY_VERIFY_WITH_TIMEOUT(!hijacked.blocked.isEmpty(), loadTimeoutMs);
    hijacked.view->load(other);
    QTRY_COMPARE_WITH_TIMEOUT(hijacked.eval(QStringLiteral("korvelNav.replies[0]")),
                              QVariant(untrustedReply), loadTimeoutMs);

    trusted.probe->broadcast("first");
    hijacked.probe->broadcast("second");
    QTRY_COMPARE(trusted.eval(QStringLiteral("korvelNav.received.join(' ')")),
                 QVariant(QStringLiteral(
                     R"({"event":"first","module":"*"} {"event":"second","module":"*"})")));
    // The page asks once more, so that anything sent to it before has arrived.
    hijacked.eval(QStringLiteral("korvelNav.replies = []; korvelNav.bridge.msgToQt('{}', "
                                 "function (r) { korvelNav.replies.push(r); })"));
    QTRY_COMPARE(hijacked.eval(QStringLiteral("korvelNav.replies.length")), QVariant(1));
    QCOMPARE(hijacked.eval(QStringLiteral("korvelNav.received.length")), QVariant(0));
    QCOMPARE(hijacked.probe->calls.filter(QStringLiteral("arrived")), QStringList());
}

void TestNavigation::nothingReachesThePageWhileAnUntrustedLoadIsUnderWay()
{
    // A server that takes connections and never answers keeps the load under way.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl start = place(QStringLiteral("qrc:start"));
    HostedView page(start);
    QVERIFY(page.waitUntilReady(start));
    QSignalSpy loads(page.view, &WebEngineView::loadStarted);

    page.view->load(QUrl(QStringLiteral("http://127.0.0.1:%1/slow.html").arg(silent.serverPort())));
    QVERIFY(loads.wait(loadTimeoutMs));
    QCOMPARE(page.view->url(), start);
    QSignalSpy pushes(page.view->getWebEventDispatch(), &WebEventDispatch::signalToWeb);
    page.probe->send("push");
    page.probe->broadcast("cast");
    QCOMPARE(pushes.count(), 0);
    page.eval(QStringLiteral("korvelNav.replies = []; korvelNav.bridge.msgToQt('{}', "
                             "function (r) { korvelNav.replies.push(r); })"));
    QTRY_COMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")), QVariant(untrustedReply));

    // Stopped before it committed, the trusted page is served again.
    page.view->stop();
    QTRY_COMPARE(page.view->url(), start);
    QTRY_VERIFY(page.eval(QStringLiteral("korvelNav.received.length")).toInt() == 0);
    page.probe->send("push");
    QTRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(1));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestNavigation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_navigation.moc"
