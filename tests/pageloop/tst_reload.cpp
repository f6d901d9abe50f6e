// The reload of the development loop: a page from a plain static server, whose files the
// engine may keep in its cache, edited and reloaded with the guide's F5 shortcut, which reloads
// past the cache; the reloaded page is bridged as before.

#include "echomodule.h"
#include "localhttpserver.h"
#include "pagescript.h"
#include "trywait.h"

#include <EventModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QMainWindow>
#include <QShortcut>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest>

namespace {

const QByteArray page =
    "<!DOCTYPE html>\n"
    "<meta charset=\"utf-8\">\n"
    "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
    "<script src=\"qrc:///korvel/korvel.js\"></script>\n"
    "<script src=\"app.js\"></script>\n"
    "<script>\n"
    "Korvel.connect().then((client) => client.request('echo', 'e', 'bridged'))\n"
    "    .then((answer) => { window.answer = answer; });\n"
    "</script>\n";

QByteArray script(int version)
{
    return "window.version = " + QByteArray::number(version) + ";";
}

} // namespace

class tst_Reload : public QObject
{
    Q_OBJECT

private slots:
    void f5ReloadsPastTheCache();
};

void tst_Reload::f5ReloadsPastTheCache()
{
    LocalHttpServer server;
    QVERIFY(server.isListening());
    server.serveCacheable(QStringLiteral("/index.html"), page, "text/html; charset=utf-8");
    server.serveCacheable(QStringLiteral("/app.js"), script(1), "text/javascript");

    QMainWindow window;
    auto *view = new WebEngineView(server.url(QStringLiteral("/index.html")), false, &window);
    view->getWebEventDispatch()->addEventModule(new EchoModule);
    // the guide's recipe
    auto *reload = new QShortcut(QKeySequence(Qt::Key_F5), &window);
    QObject::connect(reload, &QShortcut::activated, view,
                     [view] { view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache); });
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    // a window shortcut: the window must have the focus
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto js = [view](const char *script) {
        return evaluate(view->page(), QString::fromUtf8(script));
    };
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js("window.answer"), QVariant(QStringLiteral("bridged")),
                                    20000);
    QCOMPARE(js("window.version").toInt(), 1);

    // The file changes on the disk; a plain reload may keep the script the cache holds.
    server.serveCacheable(QStringLiteral("/app.js"), script(2), "text/javascript");
    QSignalSpy loaded(view, &WebEngineView::loadFinished);
    view->reload();
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js("window.answer"), QVariant(QStringLiteral("bridged")),
                                    20000);
    QCOMPARE(js("window.version").toInt(), 1);
    const int scriptRequests = server.requestedPaths().count(QStringLiteral("/app.js"));

    // F5 on the page itself, where the keys go while the user works in it
    QWidget *renderChild = KorvelTest::renderChild(view);
    QVERIFY(renderChild);
    QVERIFY(waitForFrames(view));
    // the shortcut needs the focus when the key comes, and a window of another test on the same
    // X server may have taken it since
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(renderChild, Qt::Key_F5);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 20000);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js("window.version").toInt(), 2, 20000);
    QCOMPARE(server.requestedPaths().count(QStringLiteral("/app.js")), scriptRequests + 1);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(js("window.answer"), QVariant(QStringLiteral("bridged")),
                                    20000);
}

QTEST_MAIN(tst_Reload)
#include "tst_reload.moc"
