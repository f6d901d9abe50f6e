// A page's requests for its powers (location, camera, microphone, screen, notifications,
// pointer lock, full screen) on a real engine: each settles at once under the default policy.
// Pages come from a local HTTP server, under a host name of their own for each case
// (<name>.localhost reaches 127.0.0.1), because the engine remembers some answers per origin.

#include "WebEngineView.h"
#include "localhttpserver.h"
#include "pagescript.h"

#include <KorvelTest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(WebEngineView::Permission)

namespace {

using Permission = WebEngineView::Permission;
using Policy = WebEngineView::PermissionPolicy;

// What the host does with the requests of a case.
enum class HostAnswer { Deny, Allow, AskGranted, AskDenied };

constexpr int loadTimeoutMs = 30000;
// Far longer than a settled request takes, far shorter than the engine's own timeouts.
constexpr int settleTimeoutMs = 5000;

QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shown host window of its own with a view.
struct HostedView
{
    explicit HostedView(const QUrl &start, bool frameless = false)
        : view(new WebEngineView(start, frameless, &host))
        , loaded(view, &QWebEngineView::loadFinished)
    {
        host.resize(500, 400);
        host.show();
        QObject::connect(view, &WebEngineView::permissionRequested, view,
                         [this](const QUrl &origin, Permission permission) {
                             asked << origin;
                             // answered later, as a host that shows a question would
                             QTimer::singleShot(1, view, [this, origin, permission] {
                                 view->answerPermission(origin, permission, grantWhenAsked);
                             });
                         });
    }

    // Sets the policy of the start origin for \a permission as \a answer says.
    bool decide(const QUrl &origin, Permission permission, HostAnswer answer)
    {
        const Policy policy = answer == HostAnswer::Deny    ? Policy::Deny
                              : answer == HostAnswer::Allow ? Policy::Allow
                                                            : Policy::Ask;
        grantWhenAsked = answer == HostAnswer::AskGranted;
        return view->setPermissionPolicy(origin, permission, policy) &&
               view->getPermissionPolicy(origin, permission) == policy;
    }

    bool waitUntilLoaded()
    {
        // the engine asks for pointer lock only for a page with the focus
        host.activateWindow();
        return QTest::qWaitForWindowActive(&host) &&
               KorvelTest::waitFor([this] { return !loaded.isEmpty(); }, loadTimeoutMs) &&
               loaded.first().first().toBool();
    }

    // Clicks the page's button to make \a call and returns how it settled, or "pending".
    QString outcomeOf(const QString &call)
    {
        KorvelTest::evaluate(view, QStringLiteral("window.call = '%1'").arg(call));
        if (!KorvelTest::click(view, QStringLiteral("#go")))
            return QStringLiteral("no click: ") + KorvelTest::lastFailure();
        if (!KorvelTest::waitUntil(view, QStringLiteral("window.outcome !== ''"), settleTimeoutMs))
            return QStringLiteral("pending");
        took = KorvelTest::evaluate(view, QStringLiteral("window.took")).toDouble();
        return KorvelTest::evaluate(view, QStringLiteral("window.outcome")).toString();
    }

    QWidget host;
    // a child of host
    WebEngineView *const view;
    QSignalSpy loaded;
    double took = -1;
    bool grantWhenAsked = false;
    // the origins of the requests asked of the host
    QList<QUrl> asked;
};

struct Call
{
    const char *name;
    Permission permission;
};

const Call calls[] = {
    {"location", Permission::Location},
    {"camera", Permission::Camera},
    {"microphone", Permission::Microphone},
    {"cameraAndMicrophone", Permission::CameraAndMicrophone},
    {"screen", Permission::ScreenCapture},
    {"screenAndAudio", Permission::ScreenAndAudioCapture},
    {"notifications", Permission::Notifications},
    {"pointerLock", Permission::PointerLock},
    {"fullscreen", Permission::Fullscreen},
};

constexpr const char *notificationService = "org.freedesktop.Notifications";
constexpr const char *notificationPath = "/org/freedesktop/Notifications";

// Stands in for the desktop's notification service on the test's private session bus, on a
// connection of its own, and keeps the notifications that it was asked to show.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationStandIn()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("notification-stand-in")))
    {
        bus.registerObject(QString::fromLatin1(notificationPath), this,
                           QDBusConnection::ExportAllSlots);
        registered = bus.registerService(QString::fromLatin1(notificationService));
    }

    ~NotificationStandIn() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-stand-in"));
    }

    // Sends one of the service's signals about notification \a id.
    void signal(const char *name, uint id, const QVariant &detail)
    {
        QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(notificationPath),
                                                          QString::fromLatin1(notificationService),
                                                          QString::fromLatin1(name));
        message << id << detail;
        bus.send(message);
    }

    bool registered = false;
    // "<summary>|<body>" of each notification shown
    QStringList shown;
    QList<uint> closed;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        shown << summary + QLatin1Char('|') + body;
        return uint(shown.size());
    }

    void CloseNotification(uint id) { closed << id; }

private:
    QDBusConnection bus;
};

} // namespace

Q_DECLARE_METATYPE(HostAnswer)

class tst_Permissions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settles_data();
    void settles();
    void decides_data();
    void decides();
    void frameOfAnotherOrigin();
    void fullScreenAndBack_data();
    void fullScreenAndBack();
    void notifications_data();
    void notifications();

private:
    // The test page under a host name of its own.
    QUrl pageUrl(const QString &host) const
    {
        QUrl url = server.url(QStringLiteral("/permissions.html"));
        url.setHost(host + QStringLiteral(".localhost"));
        return url;
    }

    LocalHttpServer server;
    std::unique_ptr<NotificationStandIn> desktop;
    double slowestDeny = 0;
};

void tst_Permissions::initTestCase()
{
    QVERIFY(server.isListening());
    server.serve(QStringLiteral("/permissions.html"),
                 readResource(QStringLiteral(":/permissions/permissions.html")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "run under dbus-run-session with session-bus.conf");
    QVERIFY(!bus.interface()->isServiceRegistered(QString::fromLatin1(notificationService)));
    desktop = std::make_unique<NotificationStandIn>();
    QVERIFY(desktop->registered);
}

void tst_Permissions::cleanupTestCase()
{
    // a measurement, not a limit: timings vary from run to run
    qInfo("slowest settle under the default policy: %.0f ms", slowestDeny);
}

void tst_Permissions::settles_data()
{
    QTest::addColumn<QString>("call");
    for (const Call &call : calls)
        QTest::newRow(call.name) << QString::fromLatin1(call.name);
}

// Under the default policy every request is refused at once.
void tst_Permissions::settles()
{
    QFETCH(QString, call);
    HostedView hosted(pageUrl(QStringLiteral("default-") + call.toLower()));
    QVERIFY(hosted.waitUntilLoaded());
    QCOMPARE(hosted.outcomeOf(call), QStringLiteral("denied"));
    slowestDeny = std::max(slowestDeny, hosted.took);
}

void tst_Permissions::decides_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<Permission>("permission");
    QTest::addColumn<HostAnswer>("answer");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("asked");
    const struct
    {
        const char *name;
        HostAnswer answer;
        bool granted;
        bool asked;
    } answers[] = {
        {"deny", HostAnswer::Deny, false, false},
        {"allow", HostAnswer::Allow, true, false},
        {"ask-granted", HostAnswer::AskGranted, true, true},
        {"ask-denied", HostAnswer::AskDenied, false, true},
    };
    const QString granted = QStringLiteral("granted"), denied = QStringLiteral("denied");
    for (const Call &call : calls) {
        for (const auto &answer : answers) {
            for (const bool trusted : {true, false}) {
                const bool gets = trusted && answer.granted;
                // The engine leaves a refused full-screen request pending for seconds.
                const bool held = trusted && answer.answer == HostAnswer::AskDenied &&
                                  call.permission == Permission::Fullscreen;
                QTest::addRow("%s %s %s", call.name, answer.name, trusted ? "trusted" : "untrusted")
                    << QString::fromLatin1(call.name) << call.permission << answer.answer << trusted
                    << (gets   ? granted
                        : held ? QStringLiteral("pending")
                               : denied)
                    << (trusted && answer.asked);
            }
        }
    }
}

// The host decides for its trusted origins; an untrusted document is refused whatever the
// policy of the origin it came from, and nobody is asked.
void tst_Permissions::decides()
{
    QFETCH(QString, call);
    QFETCH(Permission, permission);
    QFETCH(HostAnswer, answer);
    QFETCH(bool, trusted);
    QFETCH(QString, outcome);
    QFETCH(bool, asked);
    const QString granted = QStringLiteral("granted");
    const QString name =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QUrl start = pageUrl(QStringLiteral("t-") + name.toLower());
    HostedView hosted(start);
    QVERIFY(hosted.decide(start, permission, answer));
    if (!trusted) {
        const QUrl elsewhere = pageUrl(QStringLiteral("u-") + name.toLower());
        QVERIFY(!hosted.view->setPermissionPolicy(elsewhere, permission, Policy::Allow));
        QCOMPARE(hosted.view->getPermissionPolicy(elsewhere, permission), Policy::Deny);
        QVERIFY(hosted.waitUntilLoaded());
        hosted.loaded.clear();
        hosted.view->load(elsewhere);
    }
    QVERIFY(hosted.waitUntilLoaded());
    QCOMPARE(hosted.outcomeOf(call), outcome);
    const QUrl origin = hosted.view->getTrustedOrigins().first();
    QCOMPARE(hosted.asked, asked ? QList<QUrl>{origin} : QList<QUrl>());
    QCOMPARE(hosted.host.isFullScreen(),
             outcome == granted && permission == Permission::Fullscreen);
    if (hosted.host.isFullScreen())
        QVERIFY(KorvelTest::evaluate(hosted.view,
                                     QStringLiteral("document.exitFullscreen().then(() => true)"))
                    .toBool());
}

// A frame of another origin is refused, even of an origin that the host trusts and allows.
void tst_Permissions::frameOfAnotherOrigin()
{
    const QUrl framed = pageUrl(QStringLiteral("framed"));
    QUrl start = server.url(QStringLiteral("/framing.html"));
    start.setHost(QStringLiteral("framing.localhost"));
    server.serve(QStringLiteral("/framing.html"),
                 QByteArray("<!DOCTYPE html><iframe allow=\"camera\" src=\"") + framed.toEncoded() +
                     "\"></iframe><script>window.outcome = '';"
                     "window.onmessage = function (e) { window.outcome = e.data; };</script>");
    HostedView hosted(start);
    QVERIFY(hosted.view->addTrustedOrigin(framed));
    QVERIFY(hosted.decide(start, Permission::Camera, HostAnswer::Allow));
    QVERIFY(hosted.decide(framed, Permission::Camera, HostAnswer::Allow));
    QVERIFY(hosted.waitUntilLoaded());
    const QString fromFrame = QStringLiteral(
        "new Promise(function (settle) { window.outcome = ''; "
        "frames[0].postMessage('camera', '*'); "
        "var wait = setInterval(function () { if (window.outcome !== '') { clearInterval(wait); "
        "settle(window.outcome); } }, 5); })");
    QCOMPARE(KorvelTest::evaluate(hosted.view, fromFrame, settleTimeoutMs).toString(),
             QStringLiteral("denied"));
    QVERIFY(hosted.asked.isEmpty());
}

void tst_Permissions::fullScreenAndBack_data()
{
    QTest::addColumn<bool>("frameless");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("byEscape");
    for (const bool frameless : {false, true})
        for (const bool maximized : {false, true})
            for (const bool byEscape : {false, true})
                QTest::addRow("%s %s %s", frameless ? "frameless" : "framed",
                              maximized ? "maximized" : "normal", byEscape ? "escape" : "script")
                    << frameless << maximized << byEscape;
}

// The page's full screen is its host window's, and the window comes back as it was.
void tst_Permissions::fullScreenAndBack()
{
    QFETCH(bool, frameless);
    QFETCH(bool, maximized);
    QFETCH(bool, byEscape);
    const QUrl start = pageUrl(QStringLiteral("full-screen"));
    HostedView hosted(start, frameless);
    if (maximized)
        hosted.host.showMaximized();
    QVERIFY(hosted.decide(start, Permission::Fullscreen, HostAnswer::Allow));
    QVERIFY(hosted.waitUntilLoaded());
    QVERIFY(KorvelTest::waitFor([&] { return hosted.host.isMaximized() == maximized; }));
    const QRect before = hosted.host.geometry();
    const Qt::WindowFlags flags = hosted.host.windowFlags();
    QCOMPARE(hosted.outcomeOf(QStringLiteral("fullscreen")), QStringLiteral("granted"));
    QVERIFY(hosted.host.isFullScreen());
    // the key goes to the page as it is drawn full screen
    QVERIFY(waitForFrames(hosted.view));
    if (byEscape)
        QTest::keyClick(KorvelTest::renderChild(hosted.view), Qt::Key_Escape);
    else
        KorvelTest::evaluate(hosted.view, QStringLiteral("document.exitFullscreen()"));
    QVERIFY(KorvelTest::waitFor([&] { return !hosted.host.isFullScreen(); }));
    QVERIFY(KorvelTest::waitUntil(hosted.view, QStringLiteral("!document.fullscreenElement")));
    QCOMPARE(hosted.host.isMaximized(), maximized);
    QCOMPARE(hosted.host.windowFlags(), flags);
    if (!maximized)
        QVERIFY(KorvelTest::waitFor([&] { return hosted.host.geometry() == before; }));
}

void tst_Permissions::notifications_data()
{
    QTest::addColumn<HostAnswer>("answer");
    QTest::addColumn<bool>("shown");
    QTest::newRow("allow") << HostAnswer::Allow << true;
    QTest::newRow("ask-granted") << HostAnswer::AskGranted << true;
    QTest::newRow("deny") << HostAnswer::Deny << false;
}

// Allowed notifications reach the desktop's service; its clicks and closes reach the page.
void tst_Permissions::notifications()
{
    QFETCH(HostAnswer, answer);
    QFETCH(bool, shown);
    const QUrl start =
        pageUrl(QStringLiteral("notify-") + QString::fromLatin1(QTest::currentDataTag()));
    HostedView hosted(start);
    // a denied origin had the engine's grant before: the host changed its mind since
    QVERIFY(hosted.decide(start, Permission::Notifications, shown ? answer : HostAnswer::Allow));
    QVERIFY(hosted.waitUntilLoaded());
    QCOMPARE(hosted.outcomeOf(QStringLiteral("notifications")), QStringLiteral("granted"));
    // a new policy forgets the host's earlier answers
    if (!shown)
        QVERIFY(hosted.decide(start, Permission::Notifications, answer));
    desktop->shown.clear();
    const QString notify = QStringLiteral("notify('Hello <b>', 'a <i>b</i>')");
    QVERIFY(KorvelTest::evaluate(hosted.view, notify).toBool());
    if (!shown) {
        // Only time tells that nothing comes: an allowed one reaches the service far sooner.
        QVERIFY(!KorvelTest::waitFor([&] { return !desktop->shown.isEmpty(); }, 1000));
        return;
    }
    QVERIFY(KorvelTest::waitFor([&] { return !desktop->shown.isEmpty(); }));
    QCOMPARE(desktop->shown, QStringList{QStringLiteral("Hello <b>|a &lt;i&gt;b&lt;/i&gt;")});
    const uint id = uint(desktop->shown.size());
    QVERIFY(KorvelTest::waitUntil(hosted.view, QStringLiteral("seen.join() === 'show'")));
    desktop->signal("ActionInvoked", id, QStringLiteral("default"));
    QVERIFY(KorvelTest::waitUntil(hosted.view, QStringLiteral("seen.join() === 'show,click'")));
    desktop->signal("NotificationClosed", id, 2u);
    QVERIFY(
        KorvelTest::waitUntil(hosted.view, QStringLiteral("seen.join() === 'show,click,close'")));
}

int main(int argc, char **argv)
{
    // cameras and microphones of the engine's own, which answer under Xvfb too
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
    QApplication app(argc, argv);
    tst_Permissions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_permissions.moc"
