// A page's requests for its powers (location, camera, microphone, screen, notifications,
// pointer lock, full screen) on a real engine: each settles at once under the default policy.
// Pages come from a local HTTP server, under a host name of their own for each case
// (<name>.localhost reaches 127.0.0.1), because the engine remembers some answers per origin.

#include "WebEngineView.h"
#include "localhttpserver.h"

#include <KorvelTest.h>

#include <QApplication>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {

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
    explicit HostedView(const QUrl &start)
        : view(new WebEngineView(start, false, &host))
        , loaded(view, &QWebEngineView::loadFinished)
    {
        host.resize(500, 400);
        host.show();
    }

    bool waitUntilLoaded()
    {
        return QTest::qWaitForWindowExposed(&host) &&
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
};

} // namespace

class tst_Permissions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void settles_data();
    void settles();

private:
    // The test page under a host name of its own.
    QUrl pageUrl(const QString &host) const
    {
        QUrl url = server.url(QStringLiteral("/permissions.html"));
        url.setHost(host + QStringLiteral(".localhost"));
        return url;
    }

    LocalHttpServer server;
    double slowestDeny = 0;
};

void tst_Permissions::initTestCase()
{
    QVERIFY(server.isListening());
    server.serve(QStringLiteral("/permissions.html"),
                 readResource(QStringLiteral(":/permissions/permissions.html")));
}

void tst_Permissions::cleanupTestCase()
{
    // a measurement, not a limit: timings vary from run to run
    qInfo("slowest settle under the default policy: %.0f ms", slowestDeny);
}

void tst_Permissions::settles_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call : {"location", "camera", "microphone", "cameraAndMicrophone", "screen",
                             "screenAndAudio", "notifications", "pointerLock", "fullscreen"})
        QTest::newRow(call) << QString::fromLatin1(call);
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
