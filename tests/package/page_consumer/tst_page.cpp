// A host's page built into its resources by korvel_add_page, started as the function's
// documentation says a host starts it: from KORVEL_PAGE_URL, which is the page's development
// server in the Debug build. The server here is a real one on 127.0.0.1 that serves the same
// page, taken from the resources.

#include "localhttpserver.h"
#include "typed_greeter.h"

#include <KorvelTest.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

QByteArray resource(const QString &path)
{
    QFile file(QStringLiteral(":/page") + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QUrl origin(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// A window that shows the page as the host starts it, with the module that the page greets.
struct PageWindow
{
    PageWindow()
        : view(new WebEngineView(QUrl(QStringLiteral(KORVEL_PAGE_URL)), false, &window))
    {
        view->getWebEventDispatch()->addEventModule(new TypedGreeter);
        window.resize(400, 300);
    }

    QWidget window;
    WebEngineView *const view;
};

} // namespace

class tst_Page : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QUrl devUrl(QStringLiteral(PAGE_DEV_URL));
        devServer = std::make_unique<LocalHttpServer>(nullptr, quint16(devUrl.port()));
        QVERIFY2(devServer->isListening(),
                 qPrintable(QStringLiteral("port %1 is taken").arg(devUrl.port())));
        devServer->serve(devUrl.path(), resource(QStringLiteral("/index.html")));
        devServer->serveCacheable(QStringLiteral("/scripts/greet.js"),
                                  resource(QStringLiteral("/scripts/greet.js")), "text/javascript");
    }

    void startsWhereTheBuildSays()
    {
        QCOMPARE(QUrl(QStringLiteral(KORVEL_PAGE_URL)), QUrl(QStringLiteral(PAGE_EXPECTED_URL)));
    }

    void holdsTheFolderWithItsSubfolders()
    {
        QCOMPARE(QFileInfo(QStringLiteral(":/page/assets/big.bin")).size(),
                 qint64(PAGE_ASSET_BYTES));
        // the package test writes a new stamp before each build: an old one is a stale page
        const QByteArray stamp = qgetenv("PAGE_STAMP");
        QVERIFY(!stamp.isEmpty());
        QCOMPARE(resource(QStringLiteral("/scripts/stamp.txt")), stamp);
        // TypeScript sources and their configuration are compiled, not shipped
        QVERIFY(!QFile::exists(QStringLiteral(":/page/scripts/greet.ts")));
        QVERIFY(!QFile::exists(QStringLiteral(":/page/tsconfig.json")));
    }

    void pageReachesTheModule()
    {
        PageWindow page;
        WebEngineView *const view = page.view;
        KorvelTest::RequestSpy greeter(view->getWebEventDispatch(),
                                       QStringLiteral("typed-greeter"));
        page.window.show();
        KORVEL_VERIFY(KorvelTest::waitForBridge(view));
        KORVEL_VERIFY(greeter.wait(QStringLiteral("hello")));
        KORVEL_VERIFY(KorvelTest::waitUntil(
            view, QStringLiteral("document.body.dataset.greeting === 'Hello, page'")));
        QCOMPARE(view->url(), QUrl(QStringLiteral(KORVEL_PAGE_URL)));
    }

    void trustsTheDevServerInDebugOnly()
    {
        const QUrl devUrl(QStringLiteral(PAGE_DEV_URL));
        PageWindow page;
        WebEngineView *const view = page.view;
        QCOMPARE(view->isTrustedUrl(devUrl), bool(PAGE_TRUSTS_DEV_URL));
        QCOMPARE(view->getTrustedOrigins().contains(origin(devUrl)), bool(PAGE_TRUSTS_DEV_URL));
        if (PAGE_TRUSTS_DEV_URL)
            return;

        // the release page cannot take the view to the server, though it answers
        page.window.show();
        KORVEL_VERIFY(KorvelTest::waitForBridge(view));
        QSignalSpy blocked(view, &WebEngineView::navigationBlocked);
        KorvelTest::evaluate(view, QStringLiteral("location.href = '%1'").arg(devUrl.toString()));
        QVERIFY(KorvelTest::waitFor([&] { return !blocked.isEmpty(); }));
        QCOMPARE(blocked.first().first().toUrl(), devUrl);
        QCOMPARE(view->url(), QUrl(QStringLiteral(KORVEL_PAGE_URL)));
    }

private:
    std::unique_ptr<LocalHttpServer> devServer;
};

QTEST_MAIN(tst_Page)
#include "tst_page.moc"
