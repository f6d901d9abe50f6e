// Only documents of origins that the view trusts reach its modules: where each kind of
// navigation takes the view, and what the document it ends on can reach. Other origins are
// served from two local HTTP servers on 127.0.0.1.

#include "WebEngineView.h"
#include "WebEventDispatch.h"
#include "localhttpserver.h"
#include "pagescript.h"
#include "trywait.h"

#include <KorvelTest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMimeData>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineUrlScheme>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

#include <signal.h>

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int loadTimeoutMs = 30000;
// How long a refused navigation or drop is given to show up anyway.
constexpr int settleTimeoutMs = 1500;

// The exact text that the tests compare a reply with when a document has no access to the modules.
// It is compared as a string, not as JSON, so spacing and key order count.
// setHtmlIsServedAsItsBaseUrl also uses it to tell how many calls the probe should have seen.
const QString untrustedReply = QStringLiteral(R"({"error":"page origin is not trusted"})");

// Keeps every request that reached it as "<event> <data>".
class Probe : public EventModule
{
public:
    // The name is what a page writes as "module" in its request to get here; the inline page of
    // setHtmlIsServedAsItsBaseUrl does so with "probe".
    Probe()
        : EventModule("probe")
    {}

    // Accepts whatever event it is handed, so an entry in calls proves that a document got through
    // to a module, and a missing entry proves that it did not. The answer true is what the pages
    // see as {"data":true}.
    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        // On a request without "data" this operator adds the key with a null value instead of
        // failing, and the call is then kept as "<event> null".
        const nlohmann::json &data = request["data"];
        // A string goes in without the quotes that dump() would put around it, so tests can build
        // the expected entry by plain joining: event "ready" with the start page's address gives
        // "ready qrc:/navigation/start.html". Other values are kept as compact JSON.
        calls << QString::fromStdString(event + ' ' +
                                        (data.is_string() ? data.get<std::string>() : data.dump()));
        request["response"] = true;
        return true;
    }

    // In order of arrival. waitForCall also finds old entries, so a test that waits for the same
    // page a second time has to clear this list first.
    QStringList calls;
};

// Answers "slow" later from a worker, after progress notices, and "now" at once; each answer
// and notice names its request, so that a test sees which document it reached.
class Later : public EventModule
{
public:
    Later()
        : EventModule("later")
    {}

    // Both events carry the same tag; they differ in when the answer is made. "now" fills in the
    // response before it returns, while "slow" hands the request to a PendingReply and returns
    // true with no response set. Another event returns false and is not counted.
    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        // Request id 9001 gives "secret-9001". The tests search the text that a document received
        // for "secret-" and "progress-", so these two words must stay as they are here and there.
        const std::string tag = "secret-" + request["id"].dump();
        if (event == "now") {
            ++calls;
            request["response"] = tag;
            return true;
        }
        if (event != "slow")
            return false;
        ++calls;
        // Counted apart from calls because only a deferred request can be cancelled: tests compare
        // cancels with this number, not with the total.
        ++slowCalls;
        const PendingReply reply = deferReply(request);
        // The callback counts on the module itself, so the module has to live as long as a reply
        // may still be cancelled. The worker's function below captures just a copy of the tag and
        // touches no member.
        reply.onCancel([this] { ++cancels; });
        // Sends up to 20 notices with 10 ms between them, so a request stays pending for about 200
        // ms unless it is cancelled. That is the time in which a test can load another page or
        // kill the renderer while the answer is still open.
        reply.runInThreadPool([tag](const PendingReply &pending) {
            for (int notice = 0; notice < 20 && !pending.isCancelled(); ++notice) {
                pending.progress("progress-" + tag);
                QThread::msleep(10);
            }
            // Returned after a cancellation too. The tests rely on this: a late answer really is
            // produced, and they check that no document gets to see it.
            return nlohmann::json(tag);
        });
        return true;
    }

    // These counters are not reset by HostedView::restart. A test on a shared view sets the ones
    // it compares to zero itself before it sends its requests.
    int calls = 0;
    int slowCalls = 0;
    int cancels = 0;
};

// A resource that cannot be opened gives an empty array, the same as an empty one. The mistake
// then shows later, as a page that does not report itself in time.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A test page with the scripts that it loads from the resources written into it, for the
// origins that cannot load them from there.
QByteArray pageWithClient(const QString &name)
{
    QByteArray page = readResource(QStringLiteral(":/navigation/") + name);
    for (const char *script : {"qtwebchannel/qwebchannel.js", "navigation/record.js"}) {
        const QByteArray content = readResource(QStringLiteral(":/") + QLatin1String(script));
        const QByteArray tag = QByteArray("<script src=\"qrc:///") + script + "\"></script>";
        // The script's text lands inside an HTML element, so a script used here must not contain a
        // closing script tag of its own, which would end the element early.
        page.replace(tag, QByteArray("<script>" + content + "</script>"));
    }
    return page;
}

// Creates the folders above the file and replaces a file that is already there. The steps are
// chained, so nothing is opened when the folder cannot be made. A short or failed write gives
// false, since write() returns the number of bytes taken, or -1.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(content) == content.size();
}

// A shown host window of its own with a view, and the modules "probe" and "later" on the view.
struct HostedView
{
    // Starts the view on its page straight away, and returns before the page has loaded. The
    // caller has to wait with waitUntilReady before it uses the page. The spies are connected
    // here, so what the first load reports is counted as well.
    explicit HostedView(const QUrl &start)
        : view(new WebEngineView(start, false, &host))
        , probe(new Probe)
        , later(new Later)
        , blocked(view, &WebEngineView::navigationBlocked)
        , newWindows(view, &WebEngineView::newWindowBlocked)
    {
        view->getWebEventDispatch()->addEventModule(probe);
        view->getWebEventDispatch()->addEventModule(later);
        // The points that the tests click, (20, 20) and (20, 250), have to lie inside this size. A
        // lower window would put the second one, the link with the target _blank, out of reach.
        host.resize(400, 300);
        host.show();
    }

    // Loads \a start again and forgets what happened before.
    void restart(const QUrl &start)
    {
        // Cleared before the load, not after it: an old "ready" entry would make waitUntilReady
        // return at once, while the previous document is still in the view. Origins added with
        // addTrustedOrigin, the history and the counters of later stay as they were.
        probe->calls.clear();
        blocked.clear();
        newWindows.clear();
        view->load(start);
    }

    // Looks for the whole entry, not a part of it, and succeeds at once if it is already in the
    // list. Gives false when loadTimeoutMs has passed without it.
    bool waitForCall(const QString &call)
    {
        return KorvelTest::waitFor([&] { return probe->calls.contains(call); }, loadTimeoutMs);
    }

    // The window has to be on screen first, as the clicks and the waits for drawn frames depend on
    // it. Then the page's own request must arrive: for "qrc:start" that is "ready
    // qrc:/navigation/start.html", with the address spelled as QUrl::toString spells it.
    bool waitUntilReady(const QUrl &start)
    {
        return QTest::qWaitForWindowExposed(&host) &&
               waitForCall(QStringLiteral("ready ") + start.toString());
    }

    QVariant eval(const QString &script) { return evaluate(view->page(), script); }

    // Asks the bridge once more and waits for the answer, so that everything the host sent
    // before has reached the document.
    bool roundTrip()
    {
        // The list is emptied first, so that a length of 1 can only come from this request. What
        // the answer says does not matter here, just that it came. Earlier replies are lost, so a
        // test that wants to read them has to do it before this call.
        eval(QStringLiteral("korvelNav.replies = []; korvelNav.bridge.msgToQt('{}', "
                            "function (r) { korvelNav.replies.push(r); })"));
        return KorvelTest::waitFor(
            [this] { return eval(QStringLiteral("korvelNav.replies.length")).toInt() == 1; },
            loadTimeoutMs);
    }

    // Clicks \a point once the page has drawn what the click should meet there.
    bool clickAt(const QPoint &point)
    {
        // The click goes to the child widget that draws the page, not to the view, and the point
        // is in that child's coordinates. False means that there was no such child or that no
        // frame was drawn; nothing has been clicked then.
        QWidget *child = KorvelTest::renderChild(view);
        if (!child || !waitForFrames(view))
            return false;
        QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, point);
        return true;
    }

    // The order of the members matters. The view takes the address of host as its parent, and the
    // spies connect to the view, so host must be built first and the spies last. On destruction
    // the spies go first, and host then takes the view with it.
    QWidget host;
    // a child of host
    WebEngineView *const view;
    // owned by the view's dispatcher
    Probe *const probe;
    Later *const later;
    // Holds one entry per report since the last restart, with the refused URL as first argument,
    // which firstUrl reads. Tests check it in both directions: the right URL after a refusal, and
    // a count of 0 where nothing may be refused.
    QSignalSpy blocked;
    QSignalSpy newWindows;
};

// Includes the host windows of the shared views, so the number means nothing by itself. A test
// takes it before and after an action and compares the two.
int shownWindows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return int(std::count_if(windows.begin(), windows.end(),
                             [](const QWidget *window) { return window->isVisible(); }));
}

// Gives an empty URL for a spy without entries, so a comparison fails with a readable message
// where first() on an empty list would abort the run. Later entries are not looked at.
QUrl firstUrl(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QUrl() : spy.first().first().toUrl();
}

// The tables contain names such as "faß". Read as Latin-1, the two bytes of "ß" would become two
// characters and the host would be another one.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// The arguments are in the order of the columns that navigation_data declares. Qt Test notices a
// value of the wrong type, but six of the eight are strings, so two of them swapped would just
// make a different row.
void addNavigation(const char *name, const char *start, const char *trusted, const char *action,
                   const char *target, const char *end, const char *blocked, bool reached,
                   bool bridged)
{
    QTest::newRow(name) << utf8(start) << utf8(trusted) << utf8(action) << utf8(target) << utf8(end)
                        << utf8(blocked) << reached << bridged;
}

// Takes the name as a QByteArray because some rows put the delay into it, as in "killed, reload 30
// ms later, a page connecting at once".
void addRendererGone(const QByteArray &name, const char *how, int reloadAfterMs, const char *start,
                     const char *next, const char *nextCall)
{
    QTest::newRow(name.constData())
        << utf8(how) << reloadAfterMs << utf8(start) << utf8(next) << utf8(nextCall);
}

} // namespace

// Qt Test runs the slots in the order of their declaration and calls a test once per row of its
// _data function. The tests share the servers, the folder and most of the views, so each one
// brings its view to a known page first and compares request counts with a number taken
// beforehand.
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
    void framesReachOnlyTrustedDocuments_data();
    void framesReachOnlyTrustedDocuments();
    void requestsOfALeavingDocumentNeverReachTheNext_data();
    void requestsOfALeavingDocumentNeverReachTheNext();
    void emptyDocumentsAreUndone_data();
    void emptyDocumentsAreUndone();
    void setHtmlIsServedAsItsBaseUrl_data();
    void setHtmlIsServedAsItsBaseUrl();
    // Last: a renderer that is killed may take the other views of its site along.
    void bridgeComesBackAfterTheRendererIsGone_data();
    void bridgeComesBackAfterTheRendererIsGone();

private:
    // A view that starts at \a start, shared by the rows that start there: a new view takes
    // seconds to start its renderer, a new load in an old one does not.
    HostedView &viewAt(const QString &start);

    // The URL of a place named in the tables: "qrc:start", "host:target" (the start page's
    // server), "other:target" (another origin), "file:start", ..., or an address (see address).
    QUrl place(const QString &name) const;

    // The address of a place as a page would write it: an address in the tables stays as it is
    // written, with "{other}" standing for the port of the other origin's server, so that a page
    // gets an international name as it is and not as QUrl spells it.
    QString address(const QString &name) const;

    // Has the page's own script leave for \a address by \a action: "script", "click", "form" or
    // "frame" (a click into a frame of another origin that takes the whole window there).
    void leaveByPage(HostedView &page, const QString &action, const QString &address);

    LocalHttpServer hostServer;
    LocalHttpServer otherServer;
    // The folder "app" in it is the start folder of the file rows, and "outside" lies next to it.
    // The folder and its content are deleted with this object.
    QTemporaryDir files;
    // Keyed by the name of the start place, such as "qrc:start". A map keeps its entries where
    // they are when others are added, so a reference from viewAt stays valid when another view is
    // made.
    std::map<QString, std::unique_ptr<HostedView>> views;
    // Kept out of views because its renderer gets killed, which could take down a shared view of
    // the same site.
    std::unique_ptr<HostedView> rendererGoneView;
};

// Sets up what the tests share: the same pages on both servers and in the folder, then the three
// views that later rows reuse. If a check fails here, Qt Test skips the tests.
void TestNavigation::initTestCase()
{
    QVERIFY(hostServer.isListening());
    QVERIFY(otherServer.isListening());
    QVERIFY(files.isValid());
    // Both servers get the same pages, so a different outcome between "host:" and "other:" can
    // only come from the origin.
    for (LocalHttpServer *server : {&hostServer, &otherServer}) {
        server->serve(QStringLiteral("/start.html"), pageWithClient(QStringLiteral("start.html")));
        server->serve(QStringLiteral("/target.html"),
                      pageWithClient(QStringLiteral("target.html")));
        server->serve(QStringLiteral("/plain.html"), pageWithClient(QStringLiteral("plain.html")));
        // The same content under a second path. bridgeComesBackAfterTheRendererIsGone goes from
        // one to the other, so both the reloaded page and the one after it connect in their first
        // script.
        server->serve(QStringLiteral("/plain-again.html"),
                      pageWithClient(QStringLiteral("plain.html")));
        server->serve(QStringLiteral("/frame.html"),
                      readResource(QStringLiteral(":/navigation/frame.html")));
        server->serve(QStringLiteral("/framed.html"),
                      readResource(QStringLiteral(":/navigation/framed.html")));
    }
    // The first address belongs to the start page's own origin and the answer leads to the other
    // one. A check of the first address alone would let this through.
    hostServer.redirect(QStringLiteral("/redirect"), place(QStringLiteral("other:target")));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/start.html")),
                      pageWithClient(QStringLiteral("start.html"))));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/sub/target.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/dropped.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    // A sibling of the start folder "app": "file:../outside/target" leads here, and so do the
    // links made below.
    QVERIFY(writeFile(files.filePath(QStringLiteral("outside/target.html")),
                      pageWithClient(QStringLiteral("target.html"))));
    const QByteArray framed = readResource(QStringLiteral(":/navigation/framed.html"));
    QVERIFY(writeFile(files.filePath(QStringLiteral("app/sub/framed.html")), framed));
    QVERIFY(writeFile(files.filePath(QStringLiteral("outside/framed.html")), framed));
    // Links inside the start folder, to files outside it and inside it.
    const std::pair<const char *, const char *> links[] = {
        {"app/link-out.html", "../outside/target.html"},
        {"app/link-out-framed.html", "../outside/framed.html"},
        {"app/link-in.html", "sub/target.html"},
    };
    // QFile::link takes the target first and the link's own path second, the reverse of the table.
    // A relative target counts from the folder of the link, so "../outside/target.html" seen from
    // app/ is outside/target.html. The folder app/ exists by now because files were written into
    // it above.
    for (const auto &link : links)
        QVERIFY(QFile::link(QLatin1String(link.second), files.filePath(QLatin1String(link.first))));
    // The shared views start their renderers side by side.
    const QStringList starts = {QStringLiteral("qrc:start"), QStringLiteral("host:start"),
                                QStringLiteral("file:start")};
    for (const QString &start : starts)
        viewAt(start);
    // Reads the map directly. Calling viewAt a second time would restart each page instead of
    // waiting for the load that is under way.
    for (const QString &start : starts)
        QVERIFY(views[start]->waitUntilReady(place(start)));
}

void TestNavigation::cleanupTestCase()
{
    // The views go while the servers and the folder that they load from still exist.
    views.clear();
    rendererGoneView.reset();
}

// Hands out the shared view with a fresh load of its start page under way, whether it was made now
// or long ago. The load is not awaited. A row that adds a trusted origin must not use it, because
// that origin would stay trusted for the rows after it.
HostedView &TestNavigation::viewAt(const QString &start)
{
    // A reference, so that the assignment below fills the map's entry. For a name not seen before,
    // the operator has just added an empty pointer.
    std::unique_ptr<HostedView> &shared = views[start];
    if (shared)
        shared->restart(place(start));
    else
        shared = std::make_unique<HostedView>(place(start));
    return *shared;
}

// Handles the four short names itself and gives everything else to address(), which in turn calls
// place() for the short names. A name listed in address() without a branch here would make the two
// call each other without end. An empty name gives an empty URL.
QUrl TestNavigation::place(const QString &name) const
{
    const QString scheme = name.section(QLatin1Char(':'), 0, 0);
    // Everything after the first colon, further colons included. "file:../outside/target" splits
    // into "file" and "../outside/target".
    const QString page = name.section(QLatin1Char(':'), 1);
    if (scheme == QLatin1String("qrc"))
        return QUrl(QStringLiteral("qrc:/navigation/%1.html").arg(page));
    // The redirect is served without the ending: "host:target" becomes /target.html, but
    // "host:redirect" becomes /redirect.
    if (scheme == QLatin1String("host"))
        return hostServer.url(
            QLatin1Char('/') + page +
            (page == QLatin1String("redirect") ? QString() : QStringLiteral(".html")));
    if (scheme == QLatin1String("other"))
        return otherServer.url(QStringLiteral("/%1.html").arg(page));
    // Segments like ".." stay in the URL. "file:../outside/target" gives
    // .../app/../outside/target.html, so a test that compares it with what the view reports first
    // applies QUrl::NormalizePathSegments, which gives .../outside/target.html.
    if (scheme == QLatin1String("file")) {
        // "start", "sub/target", "dropped", "../outside/target"
        return QUrl(QUrl::fromLocalFile(files.filePath(QStringLiteral("app"))).toString() +
                    QStringLiteral("/%1.html").arg(page));
    }
    return QUrl(address(name));
}

QString TestNavigation::address(const QString &name) const
{
    static const QStringList named = {QStringLiteral("qrc"), QStringLiteral("host"),
                                      QStringLiteral("other"), QStringLiteral("file")};
    if (named.contains(name.section(QLatin1Char(':'), 0, 0)))
        return place(name).toString();
    QString written = name;
    return written.replace(QLatin1String("{other}"),
                           QString::number(otherServer.url(QStringLiteral("/")).port()));
}

// Each row makes a view with a start URL, may add one more origin, and then asks about a URL. The
// addresses need no server behind them, since the answer depends on the URLs alone.
void TestNavigation::trustedUrls_data()
{
    QTest::addColumn<QUrl>("start");
    QTest::addColumn<QUrl>("added");
    QTest::addColumn<bool>("addedTrusted");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("trusted");

    // An empty "added" means that no origin is added, and the value of addedTrusted next to it is
    // then not looked at.
    const QUrl none;
    const QUrl http(QStringLiteral("http://127.0.0.1:1/app/index.html"));
    const QUrl file(QStringLiteral("file:///srv/app/index.html"));
    const QUrl qrc(QStringLiteral("qrc:/app/index.html"));
    auto url = [](const char *text) { return QUrl(QString::fromUtf8(text)); };

    // Path, query and fragment play no part: scheme, host and port decide for http. The next rows
    // change one of these three at a time.
    QTest::newRow("http, same origin")
        << http << none << false << url("http://127.0.0.1:1/x?q#f") << true;
    QTest::newRow("http, other port")
        << http << none << false << url("http://127.0.0.1:2/app/index.html") << false;
    QTest::newRow("http, other host")
        << http << none << false << url("http://localhost:1/app/index.html") << false;
    QTest::newRow("http, https") << http << none << false
                                 << url("https://127.0.0.1:1/app/index.html") << false;
    // Port 80 is what http uses when none is written, so both spellings name one origin. The rows
    // below do the same for https with 443, in both directions.
    QTest::newRow("http, default port written out")
        << url("http://127.0.0.1/") << none << false << url("http://127.0.0.1:80/x") << true;
    QTest::newRow("http, host in upper case")
        << url("http://LOCALHOST:1/") << none << false << url("http://localhost:1/x") << true;
    QTest::newRow("https, upper-case host and scheme")
        << url("https://app.example/") << none << false << url("HTTPS://APP.Example/x") << true;
    QTest::newRow("https, default port written out")
        << url("https://app.example/") << none << false << url("https://app.example:443/x") << true;
    QTest::newRow("https, default port left out")
        << url("https://app.example:443/") << none << false << url("https://app.example/x") << true;
    QTest::newRow("http, default port left out")
        << url("http://127.0.0.1:80/") << none << false << url("http://127.0.0.1/x") << true;
    QTest::newRow("https, international host as Unicode and as ACE")
        << url("https://bücher.de/") << none << false << url("https://xn--bcher-kva.de/x") << true;
    QTest::newRow("https, international host as ACE and as Unicode")
        << url("https://xn--bcher-kva.example/") << none << false << url("https://bücher.example/x")
        << true;
    // The first letter of the second host only looks like a Latin "a"; it belongs to another
    // alphabet. The two are different hosts, and one must not pass for the other.
    QTest::newRow("https, a look-alike international host")
        << url("https://app.example/") << none << false << url("https://аpp.example/x") << false;
    // The engine treats a host with a trailing dot as another origin, and so does the view.
    QTest::newRow("https, trailing dot")
        << url("https://app.example/") << none << false << url("https://app.example./x") << false;
    // The origin stands inside the blob: URL, but the scheme of the URL itself is blob:, and that
    // is not trusted.
    QTest::newRow("http, blob of the origin")
        << http << none << false << url("blob:http://127.0.0.1:1/5e1d") << false;
    QTest::newRow("http, qrc") << http << none << false << url("qrc:/app/index.html") << false;
    // A qrc: URL has no host, so the scheme is the whole origin: a start page in one resource
    // folder makes the resources in other folders trusted as well.
    QTest::newRow("qrc, any resource")
        << qrc << none << false << url("qrc:///other/page.html") << true;
    QTest::newRow("qrc, file") << qrc << none << false << url("file:///app/index.html") << false;
    // For files the folder of the start page takes the place of the origin. Start page
    // /srv/app/index.html trusts /srv/app/ and what lies below it.
    QTest::newRow("file, in the folder")
        << file << none << false << url("file:///srv/app/index.html") << true;
    QTest::newRow("file, below the folder")
        << file << none << false << url("file:///srv/app/a/b.html") << true;
    // As text, "/srv/apple/b.html" begins with "/srv/app". The comparison has to include the slash
    // after the folder's name to tell them apart.
    QTest::newRow("file, folder name as prefix")
        << file << none << false << url("file:///srv/apple/b.html") << false;
    QTest::newRow("file, above the folder")
        << file << none << false << url("file:///srv/b.html") << false;
    // The path begins with the trusted folder but resolves to /srv/etc/passwd. The next row has
    // the same path with the dots written as %2e, so the decision must be made on the decoded and
    // resolved path.
    QTest::newRow("file, out through ..")
        << file << none << false << url("file:///srv/app/../etc/passwd") << false;
    QTest::newRow("file, out through encoded ..")
        << file << none << false << url("file:///srv/app/%2e%2e/etc/passwd") << false;
    // The path is the same as that of the start page, but on another machine, so the host counts
    // for files too.
    QTest::newRow("file, other host")
        << file << none << false << url("file://server/srv/app/index.html") << false;
    // A data: page is not trusted even when the view was started with it, so a view can have no
    // trusted origin at all.
    QTest::newRow("data start, data")
        << url("data:text/html,x") << none << false << url("data:text/html,x") << false;
    QTest::newRow("qrc, about:blank") << qrc << none << false << url("about:blank") << false;
    QTest::newRow("qrc, javascript:")
        << qrc << none << false << url("javascript:alert(1)") << false;
    QTest::newRow("added development server") << qrc << url("http://127.0.0.1:5173") << true
                                              << url("http://127.0.0.1:5173/src/main.js") << true;
    QTest::newRow("added development server, other port")
        << qrc << url("http://127.0.0.1:5173") << true << url("http://127.0.0.1:5174/") << false;
    // With a slash at the end the URL is itself the folder, here /srv/pages/. The row "added file"
    // below names a page instead and trusts the folder it is in.
    QTest::newRow("added folder URL")
        << qrc << url("file:///srv/pages/") << true << url("file:///srv/pages/a.html") << true;
    QTest::newRow("added data:, refused")
        << qrc << url("data:text/html,x") << false << url("data:text/html,x") << false;
    QTest::newRow("added about:blank, refused")
        << qrc << url("about:blank") << false << url("about:blank") << false;
    // Only URLs of their own origin are taken, never a whole scheme or a bare host.
    QTest::newRow("added tel:, refused") << qrc << url("tel:1") << false << url("tel:2") << false;
    // A Windows path read as a URL has the drive letter as its scheme. Taking it would trust the
    // whole scheme "c", including c:/bar.
    QTest::newRow("added drive letter, refused")
        << qrc << url("c:/foo") << false << url("c:/bar") << false;
    QTest::newRow("added mailto:, refused")
        << qrc << url("mailto:a@app.example") << false << url("mailto:b@app.example") << false;
    QTest::newRow("added javascript:, refused")
        << qrc << url("javascript:1") << false << url("javascript:2") << false;
    QTest::newRow("added unregistered scheme with a host, refused")
        << qrc << url("ssh://app.example/x") << false << url("ssh://app.example/y") << false;
    QTest::newRow("added http without a host, refused")
        << qrc << url("http:///x") << false << url("http:///y") << false;
    QTest::newRow("added library's scheme, refused")
        << qrc << url("korvel:1") << false << url("korvel:2") << false;
    QTest::newRow("added library's local scheme, refused")
        << qrc << url("korvel-local:1") << false << url("korvel-local:2") << false;
    // registerTestSchemes registers this scheme with the Path syntax. It is known to the engine,
    // but its URLs have no host that could tell one origin from another.
    QTest::newRow("added scheme registered without a host, refused")
        << qrc << url("test-path:x") << false << url("test-path:y") << false;
    QTest::newRow("added https") << qrc << url("https://app.example/") << true
                                 << url("https://app.example:443/x") << true;
    QTest::newRow("added ws, default port written out")
        << qrc << url("ws://127.0.0.1/") << true << url("ws://127.0.0.1:80/x") << true;
    QTest::newRow("added wss, default port left out")
        << qrc << url("wss://app.example:443/") << true << url("wss://app.example/x") << true;
    // Host and default port, 443, are the same on both sides. The scheme alone keeps them apart.
    QTest::newRow("added wss, https")
        << qrc << url("wss://app.example/") << true << url("https://app.example/x") << false;
    QTest::newRow("added qrc") << http << url("qrc:/pages/a.html") << true
                               << url("qrc:/other/b.html") << true;
    QTest::newRow("added file") << http << url("file:///srv/pages/a.html") << true
                                << url("file:///srv/pages/b.html") << true;
    QTest::newRow("added scheme registered with a host")
        << qrc << url("test-host://app/x") << true << url("test-host://app/y") << true;
    QTest::newRow("added scheme registered with a host, other host")
        << qrc << url("test-host://app/x") << true << url("test-host://other/y") << false;
    QTest::newRow("added scheme registered with a host and port, default port written out")
        << qrc << url("test-port://app/x") << true << url("test-port://app:4000/y") << true;
    QTest::newRow("start of tel:") << url("tel:1") << none << false << url("tel:1") << false;
    // Hosts under .localhost are the engine's own: it reaches a local server at all of them.
    QTest::newRow("localhost, international host as ACE and as Unicode")
        << url("http://xn--bcher-kva.localhost:1/") << none << false
        << url("http://bücher.localhost:1/x") << true;
    // The ACE name stands for "faß". Rules that map "ß" to "ss" would turn it into "fass", and two
    // different hosts would count as one. The next row asks the same with the roles exchanged.
    QTest::newRow("localhost, ACE name with ß and the name with ss")
        << url("http://xn--fa-hia.localhost:1/") << none << false
        << url("http://fass.localhost:1/x") << false;
    QTest::newRow("localhost, name with ss and the ACE name with ß")
        << url("http://fass.localhost:1/") << none << false
        << url("http://xn--fa-hia.localhost:1/x") << false;
    QTest::newRow("localhost, upper case") << url("http://app.localhost:1/") << none << false
                                           << url("HTTP://APP.LOCALHOST:1/x") << true;
    QTest::newRow("localhost, trailing dot") << url("http://app.localhost:1/") << none << false
                                             << url("http://app.localhost.:1/x") << false;
    QTest::newRow("localhost, name below") << url("http://app.localhost:1/") << none << false
                                           << url("http://sub.app.localhost:1/x") << false;
    QTest::newRow("localhost, localhost itself")
        << url("http://app.localhost:1/") << none << false << url("http://localhost:1/x") << false;
}

void TestNavigation::trustedUrls()
{
    QFETCH(QUrl, start);
    QFETCH(QUrl, added);
    QFETCH(bool, addedTrusted);
    QFETCH(QUrl, url);
    QFETCH(bool, trusted);

    // No parent, never shown, and the test waits for nothing: it asks the view about URLs and does
    // not look at a page.
    WebEngineView view(start, false, nullptr);
    // The result of adding is checked as well, so a row for a refused origin fails if the view
    // takes it, even if the question afterwards is answered as expected.
    if (!added.isEmpty())
        QCOMPARE(view.addTrustedOrigin(added), addedTrusted);
    QCOMPARE(view.isTrustedUrl(url), trusted);
}

void TestNavigation::trustedOriginsListed()
{
    WebEngineView view(QUrl(QStringLiteral("http://127.0.0.1:1/app/index.html")), false, nullptr);
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("qrc:/pages/a.html"))));
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("file:///srv/app/index.html"))));
    // This is the origin of the start page again, with another path. Adding it succeeds, but the
    // list below still has it once.
    QVERIFY(view.addTrustedOrigin(QUrl(QStringLiteral("http://127.0.0.1:1/other"))));

    // The start page's origin comes first, then the others in the order they were added. Each is
    // cut down to what is trusted: http to scheme, host and port, a file to its folder with the
    // slash, and qrc: to the scheme alone.
    QCOMPARE(view.getTrustedOrigins(),
             QList<QUrl>({QUrl(QStringLiteral("http://127.0.0.1:1")), QUrl(QStringLiteral("qrc:")),
                          QUrl(QStringLiteral("file:///srv/app/"))}));
}

// In a refused row the view ends on the start page, which keeps its bridge, and "blocked" names
// the address that was not let through. In an allowed row the view ends on the target. Where the
// host itself loads another origin, nothing is blocked, but the document there is neither served
// nor sent anything.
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
    // The target is of the start page's own origin, but the reported URL is the one that the
    // redirect leads to. The navigation is therefore judged again at that step.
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
    // The link's address is in the start folder, yet it is refused, because the file it leads to
    // is outside. The next row has a link whose file is inside, and that one is allowed.
    addNavigation("link in the start folder to a file outside", "file:start", "", "script",
                  "file:link-out", "file:start", "file:link-out", false, true);
    addNavigation("link in the start folder to a file inside", "file:start", "", "click",
                  "file:link-in", "file:link-in", "-", true, true);
    addNavigation("another origin that the host trusts", "qrc:start", "other:target", "script",
                  "other:target", "other:target", "-", true, true);
    addNavigation("redirect to an origin that the host trusts", "host:start", "other:target",
                  "script", "host:redirect", "other:target", "-", true, true);
    // Hosts under .localhost reach the other origin's server. The engine maps "ß" to "ss", as
    // Qt 5's QUrl does and Qt 6's does not: a page that writes "faß" lands on "fass".
    addNavigation("international host, script to its name with ß",
                  "http://xn--fa-hia.localhost:{other}/start.html", "", "script",
                  "http://faß.localhost:{other}/target.html",
                  "http://xn--fa-hia.localhost:{other}/start.html",
                  "http://fass.localhost:{other}/target.html", false, true);
    addNavigation("international host, link to its name with ß",
                  "http://xn--fa-hia.localhost:{other}/start.html", "", "click",
                  "http://faß.localhost:{other}/target.html",
                  "http://xn--fa-hia.localhost:{other}/start.html",
                  "http://fass.localhost:{other}/target.html", false, true);
    addNavigation("international host, form to its name with ß",
                  "http://xn--fa-hia.localhost:{other}/start.html", "", "form",
                  "http://faß.localhost:{other}/target.html",
                  "http://xn--fa-hia.localhost:{other}/start.html",
                  "http://fass.localhost:{other}/target.html", false, true);
    addNavigation("international host, frame to its name with ß",
                  "http://xn--fa-hia.localhost:{other}/start.html", "", "frame",
                  "http://faß.localhost:{other}/target.html",
                  "http://xn--fa-hia.localhost:{other}/start.html",
                  "http://fass.localhost:{other}/target.html", false, true);
    addNavigation("host with ss, script to the name with ß as ACE",
                  "http://fass.localhost:{other}/start.html", "", "script",
                  "http://xn--fa-hia.localhost:{other}/target.html",
                  "http://fass.localhost:{other}/start.html",
                  "http://xn--fa-hia.localhost:{other}/target.html", false, true);
    addNavigation("host with ss, script to the name with ß",
                  "http://fass.localhost:{other}/start.html", "", "script",
                  "http://faß.localhost:{other}/target.html",
                  "http://fass.localhost:{other}/target.html", "-", true, true);
    addNavigation("international host, script to it in upper-case ACE",
                  "http://xn--fa-hia.localhost:{other}/start.html", "", "script",
                  "http://XN--FA-HIA.localhost:{other}/target.html",
                  "http://xn--fa-hia.localhost:{other}/target.html", "-", true, true);
    addNavigation("international host, script to it in upper-case Unicode",
                  "http://xn--bcher-kva.localhost:{other}/start.html", "", "script",
                  "http://BÜCHER.localhost:{other}/target.html",
                  "http://xn--bcher-kva.localhost:{other}/target.html", "-", true, true);
    addNavigation("local host, script to a name below it",
                  "http://app.localhost:{other}/start.html", "", "script",
                  "http://sub.app.localhost:{other}/target.html",
                  "http://app.localhost:{other}/start.html",
                  "http://sub.app.localhost:{other}/target.html", false, true);
    addNavigation("local host, script to it with a trailing dot",
                  "http://app.localhost:{other}/start.html", "", "script",
                  "http://app.localhost.:{other}/target.html",
                  "http://app.localhost:{other}/start.html",
                  "http://app.localhost.:{other}/target.html", false, true);
}

// Runs a row in four steps: bring a view to the start page, leave it by the row's action, wait for
// the refusal or the arrival, then check what the final document can reach in both directions. The
// requests of the document and the pushes of the host are checked separately.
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
    // The server keeps the paths of earlier rows, which also ask for /target.html. Only what comes
    // after this count belongs to the row.
    int otherRequests = otherServer.requestedPaths().size();

    const QString targetUrl = jsLiteral(place(target).toString());
    if (!action.startsWith(QLatin1String("host")) && !action.startsWith(QLatin1String("reload"))) {
        leaveByPage(page, action, address(target));
    } else if (action == QLatin1String("reload, script")) {
        // window.name outlives a reload, unlike the page's variables, so it can carry the target
        // into the reloaded document. The calls are cleared before the reload, so that the "ready"
        // awaited further down is the new document's.
        page.eval(QStringLiteral("window.name = %1").arg(targetUrl));
        page.probe->calls.clear();
        page.view->reload();
    } else {
        page.view->load(place(target));
        if (action != QLatin1String("host")) {
            // The host takes the view back to the start page; then the page may try to go
            // forward again.
            KORVEL_TRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.replies.length")),
                                            QVariant(1), loadTimeoutMs);
            // The start page's first "ready" is still in the list and would end the wait after
            // back() at once.
            page.probe->calls.clear();
            KORVEL_TRY_VERIFY_WITH_TIMEOUT(page.view->history()->canGoBack(), loadTimeoutMs);
            page.view->back();
            QVERIFY(page.waitUntilReady(place(start)));
            // Taken again, because the host's own load has fetched /target.html from the other
            // server. What counts from here on is what the page asks for with history.forward().
            otherRequests = otherServer.requestedPaths().size();
            if (action == QLatin1String("host, back, page forward"))
                page.eval(QStringLiteral("history.forward()"));
        }
    }

    // "-": nothing is refused; "?": the engine may refuse it itself, before the view is asked.
    const bool refused = blocked != QLatin1String("-") && blocked != QLatin1String("?");
    if (refused) {
        KORVEL_TRY_VERIFY_WITH_TIMEOUT(!page.blocked.isEmpty(), loadTimeoutMs);
        // The blocked URL comes without ".." segments, so the expected one is resolved the same
        // way. "file:../outside/target" is compared as .../outside/target.html.
        QCOMPARE(firstUrl(page.blocked), place(blocked).adjusted(QUrl::NormalizePathSegments));
        // the reloaded page stays, and listens for pushes once it has asked its module
        if (action == QLatin1String("reload, script"))
            QVERIFY(page.waitForCall(QStringLiteral("ready ") + place(start).toString()));
    } else if (blocked == QLatin1String("?")) {
        // A navigation that is refused shows nothing: give it the time to show up anyway.
        if (KorvelTest::waitFor([&] { return !page.blocked.isEmpty(); }, settleTimeoutMs))
            QCOMPARE(firstUrl(page.blocked).scheme(), QStringLiteral("data"));
    } else {
        if (place(end) != place(start))
            KORVEL_TRY_COMPARE_WITH_TIMEOUT(page.view->url(), place(end), loadTimeoutMs);
        QCOMPARE(page.blocked.count(), 0);
    }
    if (place(end) != place(start) || action.startsWith(QLatin1String("host,"))) {
        // The document it ends on asked for the module at once; wait for its answer.
        KORVEL_TRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.replies.length")),
                                        QVariant(1), loadTimeoutMs);
        // An untrusted document still gets an answer, namely the error text. Waiting for one reply
        // thus works in both cases, and the content tells them apart.
        QCOMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")).toString(),
                 bridged ? QStringLiteral(R"({"data":true})") : untrustedReply);
    }
    // Asked again at the end for each row: a refused navigation must have left the view where it
    // was.
    QCOMPARE(page.view->url(), place(end).adjusted(QUrl::NormalizePathSegments));
    // The target page reports the address it finds itself at. That is the row's end after a
    // redirect or when the engine has rewritten the host, and otherwise the target, so both
    // spellings are looked for.
    QCOMPARE(page.probe->calls.contains(
                 QStringLiteral("arrived ") +
                 place(target).adjusted(QUrl::NormalizePathSegments).toString()) ||
                 page.probe->calls.contains(QStringLiteral("arrived ") + place(end).toString()),
             reached);
    // A refusal has to come before the request is sent: the other server must not have been asked
    // for its target page at all.
    if (refused)
        QVERIFY(!otherServer.requestedPaths()
                     .mid(otherRequests)
                     .contains(QStringLiteral("/target.html")));

    // Made just before the two messages, so that nothing sent earlier is counted. For an untrusted
    // document the expected count is 0, which means that the messages are held back on the host's
    // side and not merely ignored by the page.
    QSignalSpy pushes(page.view->getWebEventDispatch(), &WebEventDispatch::signalToWeb);
    page.probe->send("push");
    page.probe->broadcast("cast");
    QCOMPARE(pushes.count(), bridged ? 2 : 0);
    if (bridged)
        KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(2));
}

// Gives the page what it needs to leave and returns without waiting for the navigation; the
// callers wait for its outcome. A failed check in here ends this function but not the calling
// test, although the failure is recorded.
void TestNavigation::leaveByPage(HostedView &page, const QString &action, const QString &address)
{
    const QString target = jsLiteral(address);
    if (action == QLatin1String("script")) {
        page.eval(QStringLiteral("location.href = %1").arg(target));
    } else if (action == QLatin1String("click")) {
        // The script just sets the link's address. The navigation comes from a real mouse click,
        // so the engine sees it as started by the user and not by a script.
        page.eval(QStringLiteral("document.getElementById('link').href = %1").arg(target));
        QVERIFY(page.clickAt(QPoint(20, 20)));
    } else if (action == QLatin1String("form")) {
        page.eval(QStringLiteral("var form = document.getElementById('form'); form.action = %1; "
                                 "form.submit()")
                      .arg(target));
    } else if (action == QLatin1String("frame")) {
        QUrl frame = otherServer.url(QStringLiteral("/frame.html"));
        // The address travels inside another URL's query. Encoded, its own "?", "&" or "#" cannot
        // be taken for parts of the outer URL.
        frame.setQuery(QStringLiteral("to=") + QString::fromUtf8(QUrl::toPercentEncoding(address)));
        page.eval(QStringLiteral("korvelAddFrame(%1)").arg(jsLiteral(frame.toString())));
        // The click goes to the same point as the one on the link above. Before the frame is there
        // it would meet the page itself instead.
        KORVEL_TRY_VERIFY_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.frameReady")).toBool(),
                                       loadTimeoutMs);
        QVERIFY(page.clickAt(QPoint(20, 20)));
    } else {
        QFAIL(qPrintable(QStringLiteral("no such action: ") + action));
    }
}

// A row runs its script and then clicks at its point, if it has one. The link needs the click,
// since its script does no more than set the address.
void TestNavigation::newWindowsStayClosed_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<QString>("requested");

    const QString target = jsLiteral(place(QStringLiteral("other:target")).toString());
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
    // isNull() is true for the point (0, 0), so a row cannot ask for a click exactly there.
    if (!click.isNull())
        QVERIFY(page.clickAt(click));

    KORVEL_TRY_VERIFY_WITH_TIMEOUT(!page.newWindows.isEmpty(), loadTimeoutMs);
    // For window.open() without an address, place() of the empty name gives an empty URL, which is
    // what the view should report.
    QCOMPARE(firstUrl(page.newWindows), place(requested));
    QCOMPARE(page.view->url(), start);
    QCOMPARE(shownWindows(), windows);
    QVERIFY(
        !otherServer.requestedPaths().mid(otherRequests).contains(QStringLiteral("/target.html")));
    // A refused window is reported through its own signal and must not show up as a blocked
    // navigation too.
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

    // What is dropped belongs to the start page's own origin, so the check for trusted origins
    // would allow it. The rows show that a drop does not navigate even then.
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
    // Connected after the start page is ready, so its own load is not in the count and a single
    // entry is one too many.
    QSignalSpy loads(page.view, &WebEngineView::loadStarted);

    QWidget *target = KorvelTest::renderChild(page.view);
    QVERIFY(target);
    QVERIFY(waitForFrames(page.view));
    // The events hold a pointer to this object, so it has to outlive the three sendEvent calls.
    // They go straight to the widget that draws the page, in the order of a real drag: enter,
    // move, drop.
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
        // A value with a colon is the name of a place and is turned into its address;
        // "dropped.html" has none and is compared as it is. A dropped file gives the page its
        // name, a dropped link its whole URL.
        const QString expected =
            received.contains(QLatin1Char(':')) ? place(received).toString() : received;
        KORVEL_TRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("korvelNav.dropped.join(' ')")),
                                        QVariant(expected), loadTimeoutMs);
    }
    // The page has had the drop, and the engine its navigation if any, once it answers.
    QVERIFY(page.roundTrip());
    // Reading these counts right after the drop would prove nothing, because a navigation would
    // start a little later. The answer to the round trip above marks the point where it would have
    // shown.
    QCOMPARE(loads.count(), 0);
    QCOMPARE(page.view->url(), place(start));
    QCOMPARE(page.blocked.count(), 0);
    QCOMPARE(page.newWindows.count(), 0);
}

void TestNavigation::broadcastsReachOnlyTheTrustedView()
{
    const QUrl start = place(QStringLiteral("qrc:start"));
    // Two views with a dispatcher and a probe each. A broadcast goes to the pages of both, so the
    // one view can receive what the module of the other sends.
    HostedView trusted(start);
    HostedView hijacked(start);
    QVERIFY(trusted.waitUntilReady(start));
    QVERIFY(hijacked.waitUntilReady(start));

    // The page cannot take its view elsewhere; the host can, and the document gets no bridge.
    const QUrl other = place(QStringLiteral("other:target"));
    hijacked.eval(QStringLiteral("location.href = %1").arg(jsLiteral(other.toString())));
    KORVEL_TRY_VERIFY_WITH_TIMEOUT(!hijacked.blocked.isEmpty(), loadTimeoutMs);
    // The refusal above is awaited first, so that this load by the host cannot be mixed up with
    // the page's own attempt to go to the same address.
    hijacked.view->load(other);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(hijacked.eval(QStringLiteral("korvelNav.replies[0]")),
                                    QVariant(untrustedReply), loadTimeoutMs);

    // One broadcast from each side. The trusted page must get both, even the one from the module
    // whose own view shows an untrusted document, and in the order in which they were sent.
    trusted.probe->broadcast("first");
    hijacked.probe->broadcast("second");
    KORVEL_TRY_COMPARE(trusted.eval(QStringLiteral("korvelNav.received.join(' ')")),
                       QVariant(QStringLiteral(
                           R"({"event":"first","module":"*"} {"event":"second","module":"*"})")));
    // The page asks once more, so that anything sent to it before has arrived.
    hijacked.eval(QStringLiteral("korvelNav.replies = []; korvelNav.bridge.msgToQt('{}', "
                                 "function (r) { korvelNav.replies.push(r); })"));
    KORVEL_TRY_COMPARE(hijacked.eval(QStringLiteral("korvelNav.replies.length")), QVariant(1));
    QCOMPARE(hijacked.eval(QStringLiteral("korvelNav.received.length")), QVariant(0));
    // The target page reports itself with "arrived" as soon as it can. No such entry means that
    // its request was answered with the error before it came to the module.
    QCOMPARE(hijacked.probe->calls.filter(QStringLiteral("arrived")), QStringList());
}

void TestNavigation::nothingReachesThePageWhileAnUntrustedLoadIsUnderWay()
{
    // A server that takes connections and never answers keeps the load under way.
    QTcpServer silent;
    // The system completes the connection for the listening socket, and nothing here reads the
    // request, so the load neither fails nor finishes until the test stops it.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QUrl start = place(QStringLiteral("qrc:start"));
    HostedView page(start);
    QVERIFY(page.waitUntilReady(start));
    QSignalSpy loads(page.view, &WebEngineView::loadStarted);

    page.view->load(QUrl(QStringLiteral("http://127.0.0.1:%1/slow.html").arg(silent.serverPort())));
    QVERIFY(loads.wait(loadTimeoutMs));
    // The old document stays in the view until the new one commits. Although this page is trusted,
    // the checks below expect it to be cut off from the moment the other load has started.
    QCOMPARE(page.view->url(), start);
    QSignalSpy pushes(page.view->getWebEventDispatch(), &WebEventDispatch::signalToWeb);
    page.probe->send("push");
    page.probe->broadcast("cast");
    QCOMPARE(pushes.count(), 0);
    page.eval(QStringLiteral("korvelNav.replies = []; korvelNav.bridge.msgToQt('{}', "
                             "function (r) { korvelNav.replies.push(r); })"));
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")), QVariant(untrustedReply));

    // Stopped before it committed, the trusted page is served again.
    page.view->stop();
    KORVEL_TRY_COMPARE(page.view->url(), start);
    // Neither the push nor the broadcast from before was kept for later delivery. The page starts
    // from 0, so the push that follows must make it exactly 1.
    KORVEL_TRY_VERIFY(page.eval(QStringLiteral("korvelNav.received.length")).toInt() == 0);
    page.probe->send("push");
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(1));
}

void TestNavigation::framesReachOnlyTrustedDocuments_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QUrl>("frame");
    // the frame navigation that the view refuses and reports; empty for none
    QTest::addColumn<QUrl>("blocked");
    // what the framed document reports to the page at the top, once it has loaded; empty when
    // it never loads
    QTest::addColumn<QString>("report");

    const QUrl outside = place(QStringLiteral("file:../outside/framed"));
    const QUrl inside = place(QStringLiteral("file:sub/framed"));
    // The inner address is handed over in the query and encoded, as it is a whole URL of its own.
    // The framed page then opens it in a frame one level deeper.
    QUrl nested = inside;
    nested.setQuery(QStringLiteral("frame=") +
                    QString::fromUtf8(QUrl::toPercentEncoding(outside.toString())));

    QTest::newRow("file of the start folder")
        << "file:start" << inside << QUrl() << QStringLiteral(R"(reply {"data":true})");
    QTest::newRow("file outside the start folder")
        << "file:start" << outside << outside.adjusted(QUrl::NormalizePathSegments) << QString();
    QTest::newRow("link in the start folder to a file outside")
        << "file:start" << place(QStringLiteral("file:link-out-framed"))
        << place(QStringLiteral("file:link-out-framed")) << QString();
    // The outer frame is allowed and says what it is about to open, but the view refuses the inner
    // one. The decision is thus made for frames at any depth that the row reaches, not just for
    // those of the page at the top.
    QTest::newRow("file outside the start folder, two frames deep")
        << "file:start" << nested << outside.adjusted(QUrl::NormalizePathSegments)
        << QStringLiteral("framing ") + nested.toString();
    // This frame does load, and the view reports nothing. What stops it is the browser's own rule
    // that a document cannot reach into one of another origin, which it reports as a
    // SecurityError.
    QTest::newRow("page of another origin") << "host:start" << place(QStringLiteral("other:framed"))
                                            << QUrl() << QStringLiteral("refused SecurityError");
}

void TestNavigation::framesReachOnlyTrustedDocuments()
{
    QFETCH(QString, start);
    QFETCH(QUrl, frame);
    QFETCH(QUrl, blocked);
    QFETCH(QString, report);

    HostedView &page = viewAt(start);
    QVERIFY(page.waitUntilReady(place(start)));
    page.eval(QStringLiteral("korvelAddFrame(%1)").arg(jsLiteral(frame.toString())));

    if (!report.isEmpty())
        KORVEL_TRY_VERIFY_WITH_TIMEOUT(
            page.eval(QStringLiteral("korvelNav.frames")).toStringList().contains(report),
            loadTimeoutMs);
    // A row can expect both a report and a refusal: with two nested frames the outer one reports
    // and the inner one is refused. The two conditions are therefore checked one after the other
    // and not as alternatives.
    if (!blocked.isEmpty()) {
        // Refused before the frame's document existed.
        KORVEL_TRY_VERIFY_WITH_TIMEOUT(!page.blocked.isEmpty(), loadTimeoutMs);
        QCOMPARE(firstUrl(page.blocked), blocked);
    } else {
        QCOMPARE(page.blocked.count(), 0);
    }
    // Taken from the expected report: one that starts with "reply" means that the framed page had
    // an answer from the module, so the probe must hold exactly one "framed" entry. In the other
    // rows it must hold none.
    const bool reached = report.startsWith(QLatin1String("reply"));
    QCOMPARE(page.probe->calls.filter(QStringLiteral("framed ")).size(), reached ? 1 : 0);
    QCOMPARE(page.view->url(), place(start));
}

void TestNavigation::requestsOfALeavingDocumentNeverReachTheNext_data()
{
    QTest::addColumn<QString>("start");
    // an origin that the host trusts besides the start page's, or empty
    QTest::addColumn<QString>("trusted");
    // "host" (the host loads the target), "script" (the page goes there itself), "reload" (the
    // host reloads), "page reload" (the page reloads itself), "back" (the host goes back to the
    // start page from the target)
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    // the document that the view ends on
    QTest::addColumn<QString>("end");
    // the leaving document's requests reach the host: across sites the engine drops what the
    // old document sends once the new one is in
    QTest::addColumn<bool>("delivered");

    QTest::newRow("host loads a page of the same origin") << "host:start" << QString() << "host"
                                                          << "host:target"
                                                          << "host:target" << true;
    // The two servers differ in the port only, so this is another origin of the same site and the
    // requests still arrive. In the next row the page comes from qrc:, which is another site, and
    // nothing is delivered.
    QTest::newRow("host loads a page of another trusted origin") << "host:start"
                                                                 << "other:target"
                                                                 << "host"
                                                                 << "other:target"
                                                                 << "other:target" << true;
    QTest::newRow("host loads a page of another trusted site") << "qrc:start"
                                                               << "other:target"
                                                               << "host"
                                                               << "other:target"
                                                               << "other:target" << false;
    QTest::newRow("page goes to another page") << "host:start" << QString() << "script"
                                               << "host:target"
                                               << "host:target" << true;
    QTest::newRow("host reloads") << "host:start" << QString() << "reload" << QString()
                                  << "host:start" << true;
    QTest::newRow("page reloads itself")
        << "host:start" << QString() << "page reload" << QString() << "host:start" << true;
    QTest::newRow("host goes back") << "host:start" << QString() << "back"
                                    << "host:target"
                                    << "host:start" << true;
}

void TestNavigation::requestsOfALeavingDocumentNeverReachTheNext()
{
    QFETCH(QString, start);
    QFETCH(QString, trusted);
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(QString, end);
    QFETCH(bool, delivered);

    std::unique_ptr<HostedView> own;
    if (!trusted.isEmpty()) {
        own = std::make_unique<HostedView>(place(start));
        QVERIFY(own->view->addTrustedOrigin(place(trusted)));
    }
    HostedView &page = own ? *own : viewAt(start);
    QVERIFY(page.waitUntilReady(place(start)));
    // In this row the document that is left is the target page, so the view goes there first. The
    // requests below are then given to that page, and the start page is the one that must not see
    // their answers.
    if (action == QLatin1String("back")) {
        page.view->load(place(target));
        QVERIFY(page.waitForCall(QStringLiteral("arrived ") + place(target).toString()));
    }
    // Requests that the document sends as it is left: three answered later by a worker, with
    // progress notices meanwhile, and two at once.
    page.later->calls = 0;
    page.later->slowCalls = 0;
    page.later->cancels = 0;
    // Ids 9001 to 9003 become "slow" and 9004 and 9005 "now". If they arrive, that makes 5 calls,
    // 3 of them deferred. The page gets them as finished texts and sends them when it is left.
    page.eval(QStringLiteral(
        "korvelNav.onLeave = [9001, 9002, 9003, 9004, 9005].map(function (id) { return "
        "JSON.stringify({ module: 'later', event: id < 9004 ? 'slow' : 'now', id: id }); })"));
    // After a reload the view ends on the page it started from. Its earlier "ready" has to go, or
    // the wait for the arrival would end before the reload.
    page.probe->calls.clear();

    if (action == QLatin1String("host"))
        page.view->load(place(target));
    else if (action == QLatin1String("reload"))
        page.view->reload();
    else if (action == QLatin1String("page reload"))
        page.eval(QStringLiteral("location.reload()"));
    else if (action == QLatin1String("back"))
        page.view->back();
    else
        leaveByPage(page, action, address(target));

    // The start page reports itself with "ready" and the target page with "arrived", so the word
    // follows from the name of the place that the row ends on.
    const QString arrival = (end.endsWith(QLatin1String(":start")) ? QStringLiteral("ready ")
                                                                   : QStringLiteral("arrived ")) +
                            place(end).toString();
    QVERIFY(page.waitForCall(arrival));
    // Read right after the new document's first request has arrived. By then the old document's
    // requests must have come in, and each deferred one must be cancelled: 3 of 3, or 0 of 0 where
    // the engine dropped them.
    QCOMPARE(page.later->calls, delivered ? 5 : 0);
    // Cancelled before anything of the new document reached the host.
    QCOMPARE(page.later->cancels, page.later->slowCalls);

    // The workers' notices and answers, had they gone anywhere, have arrived by now.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(loadTimeoutMs));
    QVERIFY(page.roundTrip());
    const QString raw = page.eval(QStringLiteral("korvelNav.raw.join('\\n')")).toString();
    QVERIFY2(!raw.contains(QLatin1String("secret-")) && !raw.contains(QLatin1String("progress-")),
             qPrintable(raw));
    // Checked a second time, as the workers have finished since: a request that was cancelled must
    // not be counted as cancelled again when its worker returns.
    QCOMPARE(page.later->cancels, page.later->slowCalls);
    QCOMPARE(page.view->url(), place(end));
}

void TestNavigation::emptyDocumentsAreUndone_data()
{
    QTest::addColumn<QString>("start");
    // "script" or "frame" (a click into a frame of another origin that takes the window there)
    QTest::addColumn<QString>("action");

    QTest::newRow("script") << "qrc:start"
                            << "script";
    QTest::newRow("frame of another origin, after a click") << "host:start"
                                                            << "frame";
}

void TestNavigation::emptyDocumentsAreUndone()
{
    QFETCH(QString, start);
    QFETCH(QString, action);

    HostedView &page = viewAt(start);
    QVERIFY(page.waitUntilReady(place(start)));
    // The check below wants a new "ready". An empty document is not stopped beforehand like the
    // other refused targets: the trusted page has to load once more to replace it, and so reports
    // itself again.
    page.probe->calls.clear();

    const QUrl blank(QStringLiteral("about:blank"));
    leaveByPage(page, action, blank.toString());

    KORVEL_TRY_VERIFY_WITH_TIMEOUT(!page.blocked.isEmpty(), loadTimeoutMs);
    QCOMPARE(firstUrl(page.blocked), blank);
    // The trusted page is back, with its bridge.
    QVERIFY(page.waitForCall(QStringLiteral("ready ") + place(start).toString()));
    QCOMPARE(page.view->url(), place(start));
    page.probe->send("push");
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(1));
}

void TestNavigation::setHtmlIsServedAsItsBaseUrl_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QString>("reply");

    QTest::newRow("trusted base URL")
        << QUrl(QStringLiteral("qrc:/navigation/")) << QStringLiteral(R"({"data":true})");
    // Without a base URL the document has no origin that the view could trust, although the host
    // itself supplied the text.
    QTest::newRow("no base URL") << QUrl() << untrustedReply;
    QTest::newRow("base URL of another origin")
        << otherServer.url(QStringLiteral("/")) << untrustedReply;
}

void TestNavigation::setHtmlIsServedAsItsBaseUrl()
{
    QFETCH(QUrl, base);
    QFETCH(QString, reply);

    HostedView &page = viewAt(QStringLiteral("qrc:start"));
    QVERIFY(page.waitUntilReady(place(QStringLiteral("qrc:start"))));
    page.probe->calls.clear();

    // The channel's script is written into the page, because a document with an http base or with
    // none could not load it from the resources.
    const QByteArray client = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // The script is put in with a single arg() call. Text that has been inserted is not searched
    // for further markers, so percent signs in the script stay as they are.
    const QString html = QStringLiteral(R"(<script>%1</script><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
    channel.objects.WebEventDispatch.msgToQt(
        JSON.stringify({ module: "probe", event: "html", data: location.href }),
        function (reply) { window.korvelReply = reply; });
});
</script>)")
                             .arg(QString::fromUtf8(client));
    page.view->setHtml(html, base);

    KORVEL_TRY_COMPARE_WITH_TIMEOUT(page.eval(QStringLiteral("window.korvelReply")),
                                    QVariant(reply), loadTimeoutMs);
    // The count follows from the expected reply: the error text means that the module was not
    // asked, the other reply that it was asked exactly once.
    QCOMPARE(page.probe->calls.filter(QStringLiteral("html ")).size(),
             reply == untrustedReply ? 0 : 1);
}

void TestNavigation::bridgeComesBackAfterTheRendererIsGone_data()
{
    // "kill" ends the renderer process from outside, "chrome://kill" has the host load it
    QTest::addColumn<QString>("how");
    // how long after the renderer has gone the host reloads
    QTest::addColumn<int>("reloadAfterMs");
    // the page that is reloaded, and the page of the same origin that the host loads next with
    // the probe's request that it sends on arrival: "plain" connects in its very first script
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("nextCall");

    // The last two values belong together: the target page reports itself with "arrived", while
    // both plain pages use "ready".
    addRendererGone("killed", "kill", 0, "start", "target", "arrived");
    addRendererGone("chrome://kill", "chrome://kill", 0, "start", "target", "arrived");
    for (const int after : {30, 500}) {
        const QByteArray late = " ms later, a page connecting at once";
        addRendererGone("killed, reload " + QByteArray::number(after) + late, "kill", after,
                        "plain", "plain-again", "ready");
        addRendererGone("chrome://kill, reload " + QByteArray::number(after) + late,
                        "chrome://kill", after, "plain", "plain-again", "ready");
    }
}

void TestNavigation::bridgeComesBackAfterTheRendererIsGone()
{
    QFETCH(QString, how);
    QFETCH(int, reloadAfterMs);
    QFETCH(QString, start);
    QFETCH(QString, next);
    QFETCH(QString, nextCall);

    const QUrl startUrl = place(QStringLiteral("host:") + start);
    // One view for the rows: its renderer comes back each time.
    if (!rendererGoneView)
        rendererGoneView = std::make_unique<HostedView>(startUrl);
    else
        rendererGoneView->restart(startUrl);
    HostedView &page = *rendererGoneView;
    QVERIFY(page.waitUntilReady(startUrl));
    // The view is shared by the rows, so the counts of the previous row are still there. The
    // checks below want exactly 3 of each.
    page.later->calls = 0;
    page.later->cancels = 0;
    page.eval(
        QStringLiteral("[1, 2, 3].forEach(function (id) { korvelNav.bridge.msgToQt(JSON.stringify("
                       "{ module: 'later', event: 'slow', id: id }), function () {}); })"));
    // The renderer may go only after the three requests have reached the module; otherwise there
    // would be nothing to cancel. They stay open for about 200 ms, as their worker sends its
    // notices first.
    KORVEL_TRY_COMPARE(page.later->calls, 3);

    // Connected before the renderer is ended, since the signal could otherwise be missed and the
    // wait below would run into its timeout.
    QSignalSpy gone(page.view->page(), &QWebEnginePage::renderProcessTerminated);
    if (how == QLatin1String("kill"))
        QCOMPARE(::kill(pid_t(page.view->page()->renderProcessPid()), SIGKILL), 0);
    else
        page.view->load(QUrl(how));
    QVERIFY(gone.wait(loadTimeoutMs));
    // Cancelled at once: nobody is left to answer.
    QCOMPARE(page.later->cancels, 3);

    // The first "ready" came from the renderer that is gone. Without this line it would pass for
    // the reloaded page's.
    page.probe->calls.clear();
    // A host's own handler of the crash may reload a while later.
    QTest::qWait(reloadAfterMs);
    page.view->reload();
    QVERIFY2(page.waitForCall(QStringLiteral("ready ") + startUrl.toString()),
             qPrintable(page.view->title()));
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")),
                       QVariant(QStringLiteral(R"({"data":true})")));
    page.probe->send("push");
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.received.length")), QVariant(1));

    // One more ordinary load after the recovery, to show that the bridge also moves on to the next
    // document and does not just work for the reloaded one.
    const QUrl target = place(QStringLiteral("host:") + next);
    page.view->load(target);
    QVERIFY2(page.waitForCall(nextCall + QLatin1Char(' ') + target.toString()),
             qPrintable(page.view->title()));
    KORVEL_TRY_COMPARE(page.eval(QStringLiteral("korvelNav.replies[0]")),
                       QVariant(QStringLiteral(R"({"data":true})")));
}

// Schemes of the host's own, one with a host and one without, as a host registers them: before
// the application object exists.
void registerTestSchemes()
{
    const std::pair<const char *, QWebEngineUrlScheme::Syntax> schemes[] = {
        {"test-host", QWebEngineUrlScheme::Syntax::Host},
        {"test-port", QWebEngineUrlScheme::Syntax::HostAndPort},
        {"test-path", QWebEngineUrlScheme::Syntax::Path},
    };
    // Each scheme is complete before it is registered. The rows of trustedUrls_data that use these
    // three names depend on the syntax given here.
    for (const auto &[name, syntax] : schemes) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(syntax);
        if (syntax == QWebEngineUrlScheme::Syntax::HostAndPort)
            scheme.setDefaultPort(4000);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

int main(int argc, char **argv)
{
    registerTestSchemes();
    QApplication app(argc, argv);
    // Made after the application object and destroyed before it, because its members are servers
    // and widgets, which need the application while they live.
    TestNavigation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_navigation.moc"
