// A real page in a real web engine, talking to its modules through the view's channel.

#include "pagefixture.h"

#include "echomodule.h"
#include "trywait.h"

#include "WebEngineView.h"
#include "WebEventDispatch.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

// Decodes the literal's bytes as UTF-8, so the raw JSON strings below can hold characters such as
// é and € directly and still compare equal to the text that a page returns.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// Fills the context menu with two actions and logs the menu's life.
class MenuModule : public EventModule
{
    Q_OBJECT

public:
    // The name is what a request's "module" member has to hold to reach this module. The log is
    // borrowed and has to outlive the module, as the connections made below write to it too.
    explicit MenuModule(QStringList *log)
        : EventModule("menu")
        , log(log)
    {}

    void contextMenu(const nlohmann::json &data, QMenu *menu) override
    {
        // The dump is compact, so data of {"x":1} is logged as: menu data {"x":1}.
        log->append(QStringLiteral("menu data ") + QString::fromStdString(data.dump()));
        for (const QString &text : {QStringLiteral("Copy"), QStringLiteral("Paste")}) {
            // The menu owns the action. The lambda keeps its own copy of the text, since the
            // loop's list is gone by the time an action is triggered.
            QAction *action = menu->addAction(text);
            connect(action, &QAction::triggered,
                    [this, text] { log->append(QStringLiteral("menu chose ") + text); });
        }
        connect(menu, &QMenu::aboutToShow, [this] { log->append(QStringLiteral("menu shown")); });
        connect(menu, &QMenu::aboutToHide, [this] { log->append(QStringLiteral("menu hidden")); });
    }

private:
    QStringList *const log;
};

// Right-clicks the middle of the page once it has drawn.
bool rightClick(QWebEngineView *view)
{
    // Input goes to the child widget that renders the page, not to the view itself. Without that
    // child, or if no frames arrive, the result is false and no click is sent.
    QWidget *target = KorvelTest::renderChild(view);
    if (!target || !waitForFrames(view))
        return false;
    QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, target->rect().center());
    return true;
}

} // namespace

// One page serves the whole run: the tests share it with its modules and its script state, so what
// a page has counted or received carries over from test to test. Only the log starts afresh.
class TestViewPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void requestReplies_data();
    void requestReplies();
    void pushReachesPage_data();
    void pushReachesPage();
    void broadcastReachesPagesInOrderOfViews();
    void contextMenuRequestAnsweredAfterMenuCloses();
    void viewShowsNoContextMenuOfItsOwn();
    void localStorageIsOff();

private:
    // Declared before the page that writes to it, so that it is destroyed after the page.
    QStringList log;
    std::unique_ptr<HostedPage> first;
    EchoModule *echo = nullptr;
};

// If a check fails here, Qt Test runs none of the test functions, so they can rely on a bridged
// page and a non-null echo.
void TestViewPage::initTestCase()
{
    first = std::make_unique<HostedPage>(QStringLiteral("first"), &log);
    echo = new EchoModule;
    first->view->getWebEventDispatch()->addEventModule(echo);
    first->view->getWebEventDispatch()->addEventModule(new MenuModule(&log));
    QVERIFY(first->waitUntilBridged());
}

void TestViewPage::cleanupTestCase()
{
    first.reset();
}

// Runs before each test function and each data row, so a test can compare the whole log with just
// its own entries.
void TestViewPage::init()
{
    log.clear();
}

void TestViewPage::requestReplies_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // The comparison is by exact text. The request has z before a, but the JSON library keeps
    // members sorted by key, so a comes first in the reply; é and € come back as themselves, not
    // as escapes.
    QTest::newRow("data, members sorted, UTF-8 raw")
        << utf8(R"({"module":"echo","event":"echo","data":{"z":[1,"é€"],"a":null}})")
        << utf8(R"({"data":{"a":null,"z":[1,"é€"]}})");
    QTest::newRow("no module name")
        << utf8(R"({"event":"echo","data":1})") << utf8(R"({"error":"need module name"})");
    QTest::newRow("module name not a string")
        << utf8(R"({"module":7})") << utf8(R"({"error":"need module name"})");
    QTest::newRow("unknown module") << utf8(R"({"module":"nobody","event":"echo"})")
                                    << utf8(R"({"error":"can't find module handler"})");
    QTest::newRow("unhandled event") << utf8(R"({"module":"echo","event":"decline"})")
                                     << utf8(R"({"error":"decline have not any handler"})");
    // Here the error is a JSON object, the request's own data, where the rows above have a plain
    // string.
    QTest::newRow("module's own error")
        << utf8(R"({"module":"echo","event":"fail","data":{"code":7,"why":"no"}})")
        << utf8(R"({"error":{"code":7,"why":"no"}})");
}

void TestViewPage::requestReplies()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);

    QCOMPARE(requestFromPage(first->view, request), reply);
}

void TestViewPage::pushReachesPage_data()
{
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QString>("push");

    QTest::newRow("with data") << true
                               << utf8(R"({"data":{"n":"ü"},"event":"tick","module":"echo"})");
    QTest::newRow("without data") << false << utf8(R"({"event":"tick","module":"echo"})");
}

void TestViewPage::pushReachesPage()
{
    QFETCH(bool, withData);
    QFETCH(QString, push);

    if (withData)
        echo->send("tick", {{"n", "ü"}});
    else
        echo->send("tick");

    // The push arrives asynchronously, hence the retries. Earlier pushes stay in the page's list,
    // so only the last one counts; the two rows push different texts, so the first row's push
    // can't pass for the second's.
    KORVEL_TRY_COMPARE(
        evaluate(first->view->page(), QStringLiteral("korvelTest.received.slice(-1)[0]")),
        QVariant(push));
}

void TestViewPage::broadcastReachesPagesInOrderOfViews()
{
    auto second = std::make_unique<HostedPage>(QStringLiteral("second"), &log);
    HostedPage third(QStringLiteral("third"), &log);
    QVERIFY(second->waitUntilBridged());
    QVERIFY(third.waitUntilBridged());
    // One renderer for all pages, so the pages run in the order in which the host sent.
    const qint64 renderer = first->view->page()->renderProcessPid();
    // Separate processes could report in either order, which would make the log comparisons below
    // a matter of chance.
    QCOMPARE(second->view->page()->renderProcessPid(), renderer);
    QCOMPARE(third.view->page()->renderProcessPid(), renderer);

    const QString text = utf8(R"({"data":[1],"event":"hello","module":"*"})");
    // The braces make a JSON array, hence [1] in the expected text. Sent through the first page's
    // module, the broadcast still has to reach the other two views.
    echo->broadcast("hello", {1});
    KORVEL_TRY_COMPARE(log, QStringList({QStringLiteral("first received ") + text,
                                         QStringLiteral("second received ") + text,
                                         QStringLiteral("third received ") + text}));

    // The middle view goes away, so the next broadcast has to pass over it and keep the order of
    // the remaining two.
    second.reset();
    log.clear();
    const QString after = utf8(R"({"event":"after","module":"*"})");
    echo->broadcast("after");
    KORVEL_TRY_COMPARE(log, QStringList({QStringLiteral("first received ") + after,
                                         QStringLiteral("third received ") + after}));
    // Nothing more arrives once the live pages have reported.
    QCOMPARE(evaluate(third.view->page(), QStringLiteral("korvelTest.received.length")),
             QVariant(2));
    QCOMPARE(log.size(), 2);
}

void TestViewPage::contextMenuRequestAnsweredAfterMenuCloses()
{
    // QMenu::exec blocks inside the request: close the menu from a timer once it is up.
    QTimer closer;
    // The timer repeats, so a tick that finds no menu yet just waits for the next one. Triggering
    // before closing puts the choice ahead of "menu hidden" in the log.
    connect(&closer, &QTimer::timeout, [&closer] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        closer.stop();
        menu->actions().first()->trigger();
        menu->close();
    });
    closer.start(100);

    // The script returns only an id; the reply comes later, is logged by the page, and is then
    // looked up under that id.
    const QString id =
        evaluate(
            first->view->page(),
            QStringLiteral("korvelTest.requestAndReport(%1)")
                .arg(jsLiteral(utf8(R"({"module":"menu","event":"context-menu","data":{"x":1}})"))))
            .toString();
    QVERIFY(!id.isEmpty());

    // The order is the point: the reply follows "menu hidden", and it is an empty object although
    // Copy was chosen.
    KORVEL_TRY_COMPARE(
        log, QStringList({utf8(R"(menu data {"x":1})"), QStringLiteral("menu shown"),
                          QStringLiteral("menu chose Copy"), QStringLiteral("menu hidden"),
                          QStringLiteral("first replied {}")}));
    QCOMPARE(evaluate(first->view->page(), QStringLiteral("korvelTest.replies[%1]").arg(id)),
             QVariant(QStringLiteral("{}")));
    QVERIFY(!QApplication::activePopupWidget());
}

void TestViewPage::viewShowsNoContextMenuOfItsOwn()
{
    QCOMPARE(first->view->contextMenuPolicy(), Qt::NoContextMenu);

    // A plain web view on the same page does show one on a right-click.
    QWebEngineView plain;
    QSignalSpy plainLoaded(&plain, &QWebEngineView::loadFinished);
    plain.load(testPageUrl());
    plain.resize(400, 300);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QVERIFY(plainLoaded.wait(30000));
    QVERIFY(rightClick(&plain));
    KORVEL_TRY_VERIFY(QApplication::activePopupWidget());
    // Left open, this popup would still be the active one at the final check.
    QApplication::activePopupWidget()->close();
    plain.close();

    QVERIFY(rightClick(first->view));
    // A count of 1 shows that the click did reach the page, so a missing menu can't be put down to
    // a lost click. It holds only while no other test right-clicks this shared page.
    KORVEL_TRY_COMPARE(
        evaluate(first->view->page(), QStringLiteral("korvelTest.contextMenuEvents")), QVariant(1));
    // One more round trip to the page: the engine asks for its menu right after the page has
    // handled the click, before it answers this script.
    QCOMPARE(evaluate(first->view->page(), QStringLiteral("1")), QVariant(1));
    // Delivers what the engine has queued for the host, so that a menu on its way would be up
    // before the check.
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activePopupWidget());
}

void TestViewPage::localStorageIsOff()
{
    // The same page in a plain web view can use it, so the page's origin allows it.
    QWebEngineView plain;
    QSignalSpy plainLoaded(&plain, &QWebEngineView::loadFinished);
    plain.load(testPageUrl());
    QVERIFY(plainLoaded.wait(30000));
    QCOMPARE(evaluate(plain.page(), QStringLiteral("korvelTest.localStorageState()")),
             QVariant(QStringLiteral("usable")));

    // Either result counts as off: the storage object is null, or touching it throws. On failure
    // the state found is printed.
    const QString state =
        evaluate(first->view->page(), QStringLiteral("korvelTest.localStorageState()")).toString();
    QVERIFY2(state == QStringLiteral("null") || state == QStringLiteral("throws"),
             qPrintable(state));
}

int main(int argc, char **argv)
{
    // Pages of one origin share one renderer process, so that the order in which the host
    // sends to several pages is the order in which their scripts run.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--process-per-site");
    // The flags are in the environment before any page exists, because the engine reads them when
    // it starts. The test object comes after the application so that it is destroyed first.
    QApplication app(argc, argv);
    TestViewPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewpage.moc"
