// The test kit against a real page in a frameless window: what it finds, what its real mouse and
// key events do, how long it waits, and what its failures say.

#include <DialogModule.h>
#include <KorvelTest.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>
#include <WindowModule.h>

#include "pagescript.h"
#include "trywait.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMainWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// init puts the window back here before each test, and dragMovesTheWindow reckons from its top
// left: a drag by (60, 40) must end at (160, 140).
const QRect startGeometry(100, 100, 600, 400);

// "page": takes whatever the page reports, and fills its context menu with one action.
class PageModule : public EventModule
{
public:
    PageModule()
        : EventModule("page")
    {}

    // Returns true whatever the event, so no report of the page counts as unhandled. Tests tell
    // the events apart through a RequestSpy and read the data here.
    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        request["response"] = true;
        // Kept as JSON text, so a string keeps its quotes and a number has none: a count of 2 is
        // compared as 2, typed text as "...!" with the quotes included. The next request
        // overwrites it.
        lastData = QString::fromStdString(request["data"].dump());
        return true;
    }

    // The action's text is what rightClickLeavesTheMenuOpen looks for as the first entry of the
    // open popup.
    void contextMenu(const nlohmann::json &, QMenu *menu) override
    {
        menu->addAction(QStringLiteral("Chosen"));
    }

    // Not cleared between tests, so read it only after an event that the same test has caused.
    QString lastData;
};

// Arms the kit's answer that \a how names: "accept" with \a with as the paths, "button" with its
// first as the label, "reject".
KorvelTest::DialogAnswer armAnswer(const QString &how, const QStringList &with)
{
    if (how == QLatin1String("accept"))
        return KorvelTest::acceptFileDialog(with);
    // value(0) gives an empty label for an empty list, where at(0) would assert.
    if (how == QLatin1String("button"))
        return KorvelTest::answerMessageBox(with.value(0));
    // A name other than the two above also ends here, so a misspelt one in a data row rejects the
    // dialog instead of failing at once.
    return KorvelTest::rejectDialog();
}

// The page's request to DialogModule with \a arguments, evaluated to its answer as JSON.
QString dialogRequest(const QString &arguments)
{
    return QStringLiteral("client.request('dialog', %1).then((answer) => JSON.stringify(answer ?? "
                          "null))")
        .arg(arguments);
}

// Wraps the value in an array because a QJsonDocument takes an array or an object at its top, not
// a bare number or string: 42 becomes [42], and an invalid QVariant becomes [null].
QString jsonOf(const QVariant &value)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact));
}

} // namespace

// The tests share one window, one view and one loaded page, which initTestCase sets up once. init
// restores the window's geometry but not the page, so counters, scroll positions and typed text
// carry over from test to test; a test that depends on such state resets it or compares with a
// value it read first.
class tst_TestKit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    // Qt Test calls a slot ending in _data before the test that has the rest of its name, then
    // runs that test once for each row, with init and cleanup around every run.
    void evaluate_data();
    void evaluate();
    void evaluateFailures_data();
    void evaluateFailures();
    void waitUntilAndSelectors();
    void bridgeNotThere();
    void elementRectOnTheScreen();
    void clickReachesThePage();
    void clickScrollsTheElementIntoView_data();
    void clickScrollsTheElementIntoView();
    void refusedTargets_data();
    void refusedTargets();
    void hoverAndAtOnceDoubleClickMaximizes();
    void dragMovesTheWindow();
    void typeReachesTheInput();
    void rightClickLeavesTheMenuOpen();
    void screenshotShowsThePage();
    void dialogModuleAnswered_data();
    void dialogModuleAnswered();
    void fileInputAnswered_data();
    void fileInputAnswered();
    void dialogAnswerFailures_data();
    void dialogAnswerFailures();

private:
    // The paths of the dialog tests, in files: "a.txt", "b c.txt", "sub folder".
    QString file(const QString &name) const { return files.filePath(name); }
    QStringList pathsOf(const QStringList &names) const;

    // Removes the folder and what is in it when the test object is destroyed. Its path differs
    // from run to run, which is why the data rows write ~ for it.
    QTemporaryDir files;
    std::unique_ptr<QMainWindow> host;
    WebEngineView *view = nullptr;
    // Kept beside its registration with the dispatcher so that tests can read lastData.
    PageModule *page = nullptr;
};

// A failure in here makes Qt Test skip the test functions, so they may take the view, the modules,
// the files and a connected page for granted.
void tst_TestKit::initTestCase()
{
    host = std::make_unique<QMainWindow>();
    view = new WebEngineView(QUrl(QStringLiteral("qrc:/testkit/page.html")), true, host.get());
    page = new PageModule;
    // The modules are registered before the waits below let events run, so that they are there
    // when the page sends its first requests.
    view->getWebEventDispatch()->addEventModule(page);
    view->getWebEventDispatch()->addEventModule(new WindowModule(view));
    view->getWebEventDispatch()->addEventModule(new DialogModule(view));
    QVERIFY(files.isValid());
    // This name and "b c.txt" contain a space, so the dialog tests also cover paths with spaces.
    QVERIFY(QDir(files.path()).mkdir(QStringLiteral("sub folder")));
    // Opening for writing is enough to create the empty files. The "new.txt" of the save row is
    // left out on purpose of this list: a file to save need not exist yet.
    for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b c.txt")}) {
        QFile made(file(name));
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    host->setGeometry(startGeometry);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    KORVEL_VERIFY(KorvelTest::waitForBridge(view));
    // A connected bridge does not say that the page's own script is done, so its ready flag is
    // awaited as well.
    KORVEL_VERIFY(KorvelTest::waitUntil(view, QStringLiteral("window.ready")));
}

// showNormal comes first because a test that fails between its two double-clicks leaves the window
// maximized. The geometry is polled rather than compared at once, as a window system may apply it
// some time after the call.
void tst_TestKit::init()
{
    host->showNormal();
    host->setGeometry(startGeometry);
    KORVEL_TRY_COMPARE(host->geometry(), startGeometry);
}

// Runs after a failed test too. A popup left open would take the mouse and key events meant for
// the next test; with none open the pointer is null and nothing happens.
void tst_TestKit::cleanup()
{
    if (QWidget *menu = QApplication::activePopupWidget())
        menu->close();
}

// Destroys the window while the application object still exists. The raw pointers view and page
// are not to be used after this.
void tst_TestKit::cleanupTestCase()
{
    host.reset();
}

void tst_TestKit::evaluate_data()
{
    QTest::addColumn<QString>("expression");
    // The expected value as jsonOf writes it, inside a one-element array and without spaces.
    QTest::addColumn<QString>("json");

    QTest::newRow("number") << QStringLiteral("6 * 7") << QStringLiteral("[42]");
    // The parentheses make the braces an object literal; without them JavaScript could read a
    // block.
    QTest::newRow("object") << QStringLiteral("({a: [1, 'x']})")
                            << QStringLiteral(R"([{"a":[1,"x"]}])");
    QTest::newRow("semicolon") << QStringLiteral("'ab' + 'c';") << QStringLiteral(R"(["abc"])");
    // A // comment runs to the end of its line, so it would swallow any code placed after the
    // expression on that line.
    QTest::newRow("line comment") << QStringLiteral("'abc' // the rest")
                                  << QStringLiteral(R"(["abc"])");
    // QString::arg would take these for its place markers, so the expression has to come through
    // with them untouched.
    QTest::newRow("percent signs of its own")
        << QStringLiteral("'%1' + '%2'") << QStringLiteral(R"(["%1%2"])");
    // The result must be what the promise is fulfilled with some 50 ms later, not the promise
    // itself.
    QTest::newRow("promise") << QStringLiteral(
                                    "new Promise((r) => setTimeout(() => r('later'), 50))")
                             << QStringLiteral(R"(["later"])");
    QTest::newRow("page global") << QStringLiteral("typeof Korvel.connect")
                                 << QStringLiteral(R"(["function"])");
    // jsonOf writes null for an invalid QVariant as well as for a null value, so this row does not
    // tell the two apart.
    QTest::newRow("undefined") << QStringLiteral("undefined") << QStringLiteral("[null]");
}

void tst_TestKit::evaluate()
{
    QFETCH(QString, expression);
    QFETCH(QString, json);

    QCOMPARE(jsonOf(KorvelTest::evaluate(view, expression)), json);
}

void tst_TestKit::evaluateFailures_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("timeout");
    // What must follow the quoted expression in lastFailure. It is compared as a beginning, so the
    // row "throws" can stop after "TypeError: " and leave the engine's wording open.
    QTest::addColumn<QString>("failure");

    QTest::newRow("throws") << QStringLiteral("null.x") << 5000 << QStringLiteral(": TypeError: ");
    QTest::newRow("rejects") << QStringLiteral("Promise.reject(new RangeError('no'))") << 5000
                             << QStringLiteral(": RangeError: no");
    QTest::newRow("rejects with no error")
        << QStringLiteral("Promise.reject(7)") << 5000 << QStringLiteral(": threw 7");
    QTest::newRow("does not parse")
        << QStringLiteral("1 +") << 5000
        << QStringLiteral(": it does not parse as a JavaScript expression");
    // The one row that has to run out of time, hence the short timeout, which the message repeats.
    // The others fail by themselves and have 5000 ms to spare.
    QTest::newRow("never settles") << QStringLiteral("new Promise(() => {})") << 300
                                   << QStringLiteral(": its promise had not settled after 300 ms");
}

void tst_TestKit::evaluateFailures()
{
    QFETCH(QString, expression);
    QFETCH(int, timeout);
    QFETCH(QString, failure);

    // A failed evaluate returns an invalid QVariant, which alone says nothing of the cause; for
    // null.x the text below must begin with: evaluate "null.x": TypeError:
    QCOMPARE(KorvelTest::evaluate(view, expression, timeout), QVariant());
    QVERIFY2(KorvelTest::lastFailure().startsWith(QStringLiteral("evaluate \"") + expression +
                                                  QLatin1Char('"') + failure),
             qPrintable(KorvelTest::lastFailure()));
}

void tst_TestKit::waitUntilAndSelectors()
{
    // setTimeout returns at once, so this call is over before the element exists and the next line
    // really has to wait for it, about 200 ms.
    KorvelTest::evaluate(view, QStringLiteral("setTimeout(() => {"
                                              "    const added = document.createElement('p');"
                                              "    added.id = 'added';"
                                              "    document.body.appendChild(added);"
                                              "}, 200)"));
    KORVEL_VERIFY(KorvelTest::waitForSelector(view, QStringLiteral("#added")));
    // The expression yields an element, not a boolean: waitUntil goes by whether the value is
    // truthy.
    KORVEL_VERIFY(KorvelTest::waitUntil(view, QStringLiteral("document.getElementById('added')")));

    // The page's title is empty, and an empty string is falsy, so this runs out of time and the
    // failure quotes the last value seen.
    QVERIFY(!KorvelTest::waitUntil(view, QStringLiteral("document.title"), 200));
    QCOMPARE(KorvelTest::lastFailure(),
             QStringLiteral("waitUntil \"document.title\": still \"\" after 200 ms"));
    QVERIFY(!KorvelTest::waitForSelector(view, QStringLiteral("#nothing"), 200));
    QVERIFY2(KorvelTest::lastFailure().startsWith(
                 QStringLiteral("waitForSelector \"#nothing\": no element matches it in "
                                "qrc:/testkit/page.html (")),
             qPrintable(KorvelTest::lastFailure()));
    // Has its own message, different from that of a valid selector that matches nothing.
    QVERIFY(!KorvelTest::waitForSelector(view, QStringLiteral("##"), 5000));
    QVERIFY2(KorvelTest::lastFailure().startsWith(
                 QStringLiteral("waitForSelector \"##\": not a valid selector (")),
             qPrintable(KorvelTest::lastFailure()));
}

// A page that loads the client but never connects, and one without it.
void tst_TestKit::bridgeNotThere()
{
    QWebEngineView plain;
    // Made before setHtml so that the signal cannot be missed. It serves both pages, as each wait
    // looks for a further loadFinished.
    QSignalSpy loaded(&plain, &QWebEngineView::loadFinished);
    // The base URL is the address that the failure below names. The view is a plain QWebEngineView
    // without a dispatcher, so the client script finds no channel to connect to.
    plain.setHtml(QStringLiteral("<script src='qrc:///korvel/korvel.js'></script>"),
                  QUrl(QStringLiteral("qrc:/testkit/")));
    QVERIFY(loaded.wait(20000));
    QVERIFY(!KorvelTest::waitForBridge(&plain, 300));
    QVERIFY2(KorvelTest::lastFailure().startsWith(
                 QStringLiteral("waitForBridge: no channel at qrc:/testkit/ after 300 ms")),
             qPrintable(KorvelTest::lastFailure()));

    // Without the script the failure must name the missing client instead of the missing channel,
    // though both calls have the same timeout.
    plain.setHtml(QStringLiteral("<p>no client</p>"));
    QVERIFY(loaded.wait(20000));
    QVERIFY(!KorvelTest::waitForBridge(&plain, 300));
    QVERIFY2(KorvelTest::lastFailure().startsWith(QStringLiteral("waitForBridge: no korvel.js")),
             qPrintable(KorvelTest::lastFailure()));
}

// Expects global coordinates: the page has #count at (40, 100), 120 by 30. With the render
// widget's corner at (100, 100) on the screen, the rectangle would be (140, 200), 120 by 30.
void tst_TestKit::elementRectOnTheScreen()
{
    QWidget *child = KorvelTest::renderChild(view);
    QVERIFY(child);
    QCOMPARE(child, view->focusProxy());
    QCOMPARE(KorvelTest::elementRect(view, QStringLiteral("#count")),
             QRect(child->mapToGlobal(QPoint(40, 100)), QSize(120, 30)));
}

// Two clicks in a row are two clicks for the page, not a double-click.
void tst_TestKit::clickReachesThePage()
{
    KorvelTest::RequestSpy spy(view->getWebEventDispatch(), QStringLiteral("page"));
    // The page's counter is not reset between tests, so the value from before the clicks is what
    // the last comparison needs, not zero.
    const int doubleClicks = KorvelTest::evaluate(view, QStringLiteral("doubleClicks")).toInt();
    KORVEL_VERIFY(KorvelTest::click(view, QStringLiteral("#count")));
    // The kit waited for the bridge: the module has had the page's report by now.
    QCOMPARE(spy.events(), QStringList{QStringLiteral("clicked")});
    KORVEL_VERIFY(KorvelTest::click(view, QStringLiteral("#count")));
    QCOMPARE(spy.events(), QStringList({QStringLiteral("clicked"), QStringLiteral("clicked")}));
    QCOMPARE(page->lastData, QStringLiteral("2"));
    QCOMPARE(KorvelTest::evaluate(view, QStringLiteral("doubleClicks")).toInt(), doubleClicks);

    // Each wait takes one recorded click. The two clicks already made satisfy the first two waits;
    // the third finds none left, and its failure says that earlier waits took 2.
    KORVEL_VERIFY(spy.wait(QStringLiteral("clicked")));
    KORVEL_VERIFY(spy.wait(QStringLiteral("clicked")));
    QVERIFY(!spy.wait(QStringLiteral("clicked"), 100));
    QVERIFY2(KorvelTest::lastFailure().contains(QStringLiteral("taken by earlier waits: 2")),
             qPrintable(KorvelTest::lastFailure()));
}

void tst_TestKit::clickScrollsTheElementIntoView_data()
{
    // Serves as the element's id and as the name of the event that the page reports for it.
    QTest::addColumn<QString>("element");

    QTest::newRow("outside the window") << QStringLiteral("far");
    // inside the window's height, but below what its scrolled box shows
    QTest::newRow("outside the box that scrolls") << QStringLiteral("below");
}

void tst_TestKit::clickScrollsTheElementIntoView()
{
    QFETCH(QString, element);

    // The row before leaves the box scrolled. Without this reset the element might already be in
    // view, and the check for a value above 0 would pass with no scrolling by the kit.
    KorvelTest::evaluate(view, QStringLiteral("scroller.scrollTop = 0"));
    KorvelTest::RequestSpy spy(view->getWebEventDispatch(), QStringLiteral("page"));
    KORVEL_VERIFY(KorvelTest::click(view, QLatin1Char('#') + element));
    KORVEL_VERIFY(spy.wait(element));
    QVERIFY(KorvelTest::evaluate(view, QStringLiteral("scroller.scrollTop")).toInt() > 0);
}

void tst_TestKit::refusedTargets_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("failure");

    // The failure has to name both the element that was matched and the one in its way.
    QTest::newRow("covered") << QStringLiteral("#covered")
                             << QStringLiteral(
                                    "click \"#covered\": it matches <button#covered.at>, but "
                                    "<div#cover.at> lies over its centre");
    QTest::newRow("disabled")
        << QStringLiteral("#disabled")
        << QStringLiteral(
               "click \"#disabled\": it matches <button#disabled.at>, which is disabled");
    QTest::newRow("hidden") << QStringLiteral("#hidden")
                            << QStringLiteral("click \"#hidden\": it matches <button#hidden>, "
                                              "which has no size (display: none, visibility: "
                                              "visible)");
    // #count does exist, as other tests click it, but not as a direct child of main: the selector
    // counts as a whole. What follows the bracket is left open.
    QTest::newRow("missing") << QStringLiteral("main > #count")
                             << QStringLiteral("click \"main > #count\": no element matches it in "
                                               "qrc:/testkit/page.html (");
    QTest::newRow("invalid") << QStringLiteral("#count[")
                             << QStringLiteral("click \"#count[\": not a valid selector (");
}

void tst_TestKit::refusedTargets()
{
    QFETCH(QString, selector);
    QFETCH(QString, failure);

    KorvelTest::RequestSpy spy(view->getWebEventDispatch(), QStringLiteral("page"));
    // The spy is made before this call, so the empty list below shows that a refused click sent
    // the page nothing it would report.
    QVERIFY(!KorvelTest::click(view, selector, Qt::LeftButton, 200));
    QVERIFY2(KorvelTest::lastFailure().startsWith(failure), qPrintable(KorvelTest::lastFailure()));
    QCOMPARE(spy.events(), QStringList());
}

// The drag region's "drag-enter" is a request from the page: a double-click sent right after the
// hover must find drag-move switched on, or it is only a double-click on the page.
void tst_TestKit::hoverAndAtOnceDoubleClickMaximizes()
{
    // Two spies because the page talks to two modules here: "window" gets the drag region's
    // requests, "page" the page's own reports.
    KorvelTest::RequestSpy window(view->getWebEventDispatch(), QStringLiteral("window"));
    KorvelTest::RequestSpy reports(view->getWebEventDispatch(), QStringLiteral("page"));
    KORVEL_VERIFY(KorvelTest::hover(view, QStringLiteral("#title")));
    KORVEL_VERIFY(KorvelTest::doubleClick(view, QStringLiteral("#title")));
    QVERIFY(host->isMaximized());
    KORVEL_VERIFY(reports.wait(QStringLiteral("double-clicked")));
    // Looks for the one event instead of comparing the list, since the drag region may send the
    // window module other requests too.
    QVERIFY(window.events().contains(QStringLiteral("drag-enter")));

    // No new hover is needed: the pointer is still over the title, and the second double-click
    // undoes the first.
    KORVEL_VERIFY(KorvelTest::doubleClick(view, QStringLiteral("#title")));
    QVERIFY(!host->isMaximized());
}

void tst_TestKit::dragMovesTheWindow()
{
    KORVEL_VERIFY(KorvelTest::drag(view, QStringLiteral("#title"), QPoint(60, 40)));
    QCOMPARE(host->pos(), startGeometry.topLeft() + QPoint(60, 40));
    // Off the drag region the same drag moves nothing.
    KORVEL_VERIFY(KorvelTest::drag(view, QStringLiteral("#colour"), QPoint(60, 40)));
    // A drag that had worked here as well would have ended at (220, 180).
    QCOMPARE(host->pos(), startGeometry.topLeft() + QPoint(60, 40));
}

void tst_TestKit::typeReachesTheInput()
{
    KorvelTest::RequestSpy spy(view->getWebEventDispatch(), QStringLiteral("page"));
    // Has capitals, a space, a plus sign and letters outside ASCII, which must all arrive as
    // written.
    const QString text = QStringLiteral("Ada é€ 1+1");
    KORVEL_VERIFY(KorvelTest::type(view, QStringLiteral("#name"), text));
    QCOMPARE(KorvelTest::evaluate(view, QStringLiteral("document.getElementById('name').value")),
             QVariant(text));
    // Goes on after the text already there, as the check of lastData shows: typing does not clear
    // the input first. The newline acts as Enter and submits.
    KORVEL_VERIFY(KorvelTest::type(view, QStringLiteral("#name"), QStringLiteral("!\n")));
    QCOMPARE(spy.events(), QStringList{QStringLiteral("submitted")});
    QCOMPARE(page->lastData, QString(QLatin1Char('"') + text + QStringLiteral("!\"")));

    // A div that takes no focus cannot be typed into; the click leaves the focus on the body, and
    // the kit reports that instead of sending keys to nowhere.
    QVERIFY(!KorvelTest::type(view, QStringLiteral("#colour"), QStringLiteral("x"), 200));
    QCOMPARE(KorvelTest::lastFailure(),
             QStringLiteral("type \"#colour\": it matches <div#colour.at>, but the focus is on "
                            "<body> after a click"));
}

// The page asks for the menu on the press; once the kit's click returns, the module has filled
// it and it is open.
void tst_TestKit::rightClickLeavesTheMenuOpen()
{
    KORVEL_VERIFY(KorvelTest::click(view, QStringLiteral("#colour"), Qt::RightButton));
    // Null if no popup is open or if it is something other than a QMenu, so the check below covers
    // both. cleanup closes the menu.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("Chosen"));
}

void tst_TestKit::screenshotShowsThePage()
{
    const QRect colour = KorvelTest::elementRect(view, QStringLiteral("#colour"));
    // init has just given the window its size back, and the page draws itself again after it;
    // a window of another test on the same X server may lie above it
    host->raise();
    QVERIFY(waitForFrames(view));
    const QImage shot = KorvelTest::screenshot(view);
    QVERIFY2(!shot.isNull(), qPrintable(KorvelTest::lastFailure()));
    // The image covers the window with its frame, one image pixel for each unit of the geometry.
    QCOMPARE(shot.size(), host->frameGeometry().size());
    // The rectangle is in screen coordinates, so the window's corner is taken off: with the window
    // at (100, 100), a centre at (300, 250) is pixel (200, 150) of the image.
    QCOMPARE(shot.pixelColor(colour.center() - host->frameGeometry().topLeft()),
             QColor(0xff, 0, 0));
}

// Keeps the order of the names. filePath joins the path without looking for the file, so "new.txt"
// works although it does not exist.
QStringList tst_TestKit::pathsOf(const QStringList &names) const
{
    QStringList paths;
    for (const QString &name : names)
        paths << file(name);
    return paths;
}

// The page's request to DialogModule, answered by the kit's answer armed before it.
void tst_TestKit::dialogModuleAnswered_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("how");
    // File names for "accept", the button's label for "button", nothing for "reject".
    QTest::addColumn<QStringList>("with");
    // the page's answer, with the test's folder written as ~
    QTest::addColumn<QString>("answer");

    const QString inFolder = QStringLiteral(R"({"folder": "~"})");
    QTest::newRow("folder") << QStringLiteral("open-folder") << inFolder << QStringLiteral("accept")
                            << QStringList{QStringLiteral("sub folder")}
                            << QStringLiteral(R"("~/sub folder")");
    QTest::newRow("file") << QStringLiteral("open-file") << QStringLiteral("{}")
                          << QStringLiteral("accept") << QStringList{QStringLiteral("b c.txt")}
                          << QStringLiteral(R"("~/b c.txt")");
    // With "multiple" the page gets an array of paths; the row above, without it, gets a bare
    // string.
    QTest::newRow("files") << QStringLiteral("open-file") << QStringLiteral(R"({"multiple": true})")
                           << QStringLiteral("accept")
                           << QStringList{QStringLiteral("a.txt"), QStringLiteral("b c.txt")}
                           << QStringLiteral(R"(["~/a.txt","~/b c.txt"])");
    QTest::newRow("file to save") << QStringLiteral("save-file") << inFolder
                                  << QStringLiteral("accept")
                                  << QStringList{QStringLiteral("new.txt")}
                                  << QStringLiteral(R"("~/new.txt")");
    // Qt reads a single & in a button's text as the mark of a shortcut key, so this label checks
    // that the kit finds the button by the page's text and that the page gets the same text back.
    QTest::newRow("message box button")
        << QStringLiteral("message")
        << QStringLiteral(R"({"kind": "question", "buttons": ["Yes", "Maybe & more", "No"]})")
        << QStringLiteral("button") << QStringList{QStringLiteral("Maybe & more")}
        << QStringLiteral(R"("Maybe & more")");
    QTest::newRow("file dialog rejected")
        << QStringLiteral("open-file") << inFolder << QStringLiteral("reject") << QStringList()
        << QStringLiteral("null");
    QTest::newRow("message box rejected")
        << QStringLiteral("message") << QStringLiteral(R"({"text": "Sure?"})")
        << QStringLiteral("reject") << QStringList() << QStringLiteral("null");
}

void tst_TestKit::dialogModuleAnswered()
{
    QFETCH(QString, event);
    QFETCH(QString, options);
    QFETCH(QString, how);
    QFETCH(QStringList, with);
    QFETCH(QString, answer);

    // Armed before the request, because evaluate returns only once the page has its answer, and
    // that needs the dialog closed. Names become paths only for "accept"; a button's label must
    // stay as it is.
    const KorvelTest::DialogAnswer armed =
        armAnswer(how, how == QLatin1String("accept") ? pathsOf(with) : with);
    // With the folder /tmp/x, the row "folder" sends {"folder": "/tmp/x"} and expects "/tmp/x/sub
    // folder", quotes included, as the answer is JSON text.
    options.replace(QLatin1Char('~'), files.path());
    const QVariant got =
        KorvelTest::evaluate(view, dialogRequest(QStringLiteral("'%1', %2").arg(event, options)));
    KORVEL_VERIFY(armed.wait());
    QCOMPARE(got.toString(), answer.replace(QLatin1Char('~'), files.path()));
}

// The engine's own chooser runs the dialog in an event loop of its own, which the kit's click is
// inside until the armed answer closes it.
void tst_TestKit::fileInputAnswered_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("single") << QStringLiteral("file") << QStringList{QStringLiteral("b c.txt")};
    QTest::newRow("multiple") << QStringLiteral("files")
                              << QStringList{QStringLiteral("a.txt"), QStringLiteral("b c.txt")};
}

void tst_TestKit::fileInputAnswered()
{
    QFETCH(QString, input);
    QFETCH(QStringList, names);

    // Has to come before the click, which does not return while the dialog is open.
    const KorvelTest::DialogAnswer armed = KorvelTest::acceptFileDialog(pathsOf(names));
    KORVEL_VERIFY(KorvelTest::click(view, QLatin1Char('#') + input));
    KORVEL_VERIFY(armed.wait());
    // An expression, not a result: it is evaluated once with .length added, to wait until the page
    // has its files, and once for the names. The page sees file names without their folder, so
    // they compare directly with the row.
    const QString chosen =
        QStringLiteral("Array.from(document.getElementById('%1').files).map((f) => f.name)")
            .arg(input);
    KORVEL_VERIFY(KorvelTest::waitUntil(view, chosen + QStringLiteral(".length")));
    QCOMPARE(KorvelTest::evaluate(view, chosen).toStringList(), names);
}

void tst_TestKit::dialogAnswerFailures_data()
{
    // The request's arguments as JavaScript; empty means that the page asks for nothing.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("with");
    QTest::addColumn<QString>("failure");

    // The 300 ms in the message is the timeout that the test passes to wait for a row without a
    // request.
    QTest::newRow("no dialog") << QString() << QStringLiteral("accept")
                               << QStringList{QStringLiteral("/nowhere")}
                               << QStringLiteral("acceptFileDialog [\"/nowhere\"]: no dialog "
                                                 "opened within 300 ms; open now: none");
    QTest::newRow("no such button")
        << QStringLiteral("'message', {kind: 'question', title: 'Sure'}")
        << QStringLiteral("button") << QStringList{QStringLiteral("Maybe")}
        << QStringLiteral("answerMessageBox \"Maybe\": a QMessageBox \"Sure\" opened without a "
                          "button \"Maybe\" (buttons: Yes, No); it was rejected");
    QTest::newRow("message box for a file")
        << QStringLiteral("'message', {title: 'Note'}") << QStringLiteral("accept")
        << QStringList{QStringLiteral("/nowhere")}
        << QStringLiteral("acceptFileDialog [\"/nowhere\"]: a QMessageBox \"Note\" opened, not a "
                          "QFileDialog; it was rejected");
    // a.txt exists, but the dialog asks for a folder, so an existing path is refused for its kind.
    QTest::newRow("file for a folder")
        << QStringLiteral("'open-folder', {title: 'Pick'}") << QStringLiteral("accept")
        << QStringList{QStringLiteral("~/a.txt")}
        << QStringLiteral("acceptFileDialog [\"~/a.txt\"]: a QFileDialog \"Pick\" opened, but "
                          "\"~/a.txt\" is not a folder; it was rejected");
}

// A dialog that cannot take its answer is rejected: the page hears null, and nothing is left open.
void tst_TestKit::dialogAnswerFailures()
{
    QFETCH(QString, request);
    QFETCH(QString, how);
    QFETCH(QStringList, with);
    QFETCH(QString, failure);

    // Changes the fetched copy, so that the path handed to the kit is the real one; the expected
    // failure gets the same replacement below.
    with.replaceInStrings(QStringLiteral("~"), files.path());
    const KorvelTest::DialogAnswer armed = armAnswer(how, with);
    if (request.isEmpty()) {
        QVERIFY(!armed.wait(300));
    } else {
        // Returns although the answer did not fit, because the kit rejects the dialog; left open,
        // it would keep the page's promise from settling.
        const QVariant got = KorvelTest::evaluate(view, dialogRequest(request));
        QVERIFY(!armed.wait());
        QCOMPARE(got.toString(), QStringLiteral("null"));
    }
    QCOMPARE(KorvelTest::lastFailure(), failure.replace(QLatin1Char('~'), files.path()));
    // taken back by its wait, the answer is given to no later dialog
    const KorvelTest::DialogAnswer next = KorvelTest::rejectDialog();
    // Opens a message box with no options. Had the failed answer stayed armed, it could have taken
    // this box, and the wait for the new one would fail.
    QCOMPARE(KorvelTest::evaluate(view, dialogRequest(QStringLiteral("'message'"))).toString(),
             QStringLiteral("null"));
    KORVEL_VERIFY(next.wait());
}

QTEST_MAIN(tst_TestKit)
#include "tst_testkit.moc"
