// A frameless window under a real window manager (openbox) and under none, driven by real
// pointer input through the X server (xdotool), at the scale factor that QT_SCALE_FACTOR sets.
// session.sh starts the X server and the window manager; the expectations are in
// device-independent pixels, the pointer moves in the X server's pixels.
//
// With a window manager the view hands moves and resizes to it, which shows in its
// screen-edge resistance; without one the view's own move and resize steps run.

#include <WebEngineView.h>
#include <WebEventDispatch.h>
#include <WindowModule.h>

#include "pagescript.h"

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

namespace {

// Where the window starts each test, in device-independent pixels; fits the screen at scale 2.
const QRect startGeometry(200, 100, 400, 300);
const int unset = -1;

// The window module as a host may extend it: it also records the drag-region events.
class ObservedWindowModule : public WindowModule
{
public:
    using WindowModule::WindowModule;

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if (event == "drag-enter" || event == "drag-leave")
            lastDragEvent = QString::fromStdString(event);
        return WindowModule::onMessage(event, request);
    }

    QString lastDragEvent;
};

QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool underWindowManager()
{
    return qgetenv("KORVEL_WINDOW_MANAGER") == "openbox";
}

} // namespace

class tst_WindowSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void dragging_data();
    void dragging();
    void pageGetsClicksAfterADrag();
    void doubleClickOnTheTitleBar();
    void windowButtons();
    void activationIsPushed();

private:
    // Runs xdotool while this process goes on handling its events.
    void xdotool(const QStringList &arguments);
    // The X server's pixel under a global point in device-independent pixels.
    QPoint devicePoint(const QPoint &point) const;
    void pointerTo(const QPoint &global);
    void pointerOverTitleBar(const QPoint &global);
    QPoint pageElementCentre(const QString &selector);
    QVariant js(const QString &script) { return evaluate(view->page(), script); }
    bool lastPushed(const char *member) { return js(lastStateMember(member)).toBool(); }
    static QString lastStateMember(const char *member);
    int cursorShape() const
    {
        return host->testAttribute(Qt::WA_SetCursor) ? int(host->cursor().shape()) : unset;
    }

    std::unique_ptr<QMainWindow> host;
    WebEngineView *view = nullptr;
    ObservedWindowModule *module = nullptr;
    QWidget *page = nullptr;
};

void tst_WindowSystem::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("KORVEL_WINDOW_MANAGER"))
        QSKIP("needs an X server of its own: run through session.sh");
    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0,
             "xdotool is missing");
    host = std::make_unique<QMainWindow>();
    view = new WebEngineView(QUrl(QStringLiteral("qrc:/windowsystem/page.html")), true,
                             host.get());
    module = new ObservedWindowModule(view);
    view->getWebEventDispatch()->addEventModule(module);
    host->setMinimumSize(200, 150);
    host->setGeometry(startGeometry);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.ready === true")), QVariant(true), 20000);
    page = view->focusProxy();
    QVERIFY(page);
}

// Each test starts from the normal, active window at startGeometry, the pointer off it.
void tst_WindowSystem::init()
{
    pointerTo(QPoint(2, 2));
    if (!host->isVisible())
        host->show();
    if (host->windowState() != Qt::WindowNoState)
        host->showNormal();
    host->setGeometry(startGeometry);
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    QTRY_COMPARE(host->geometry(), startGeometry);
    QTRY_VERIFY(module->lastDragEvent != QLatin1String("drag-enter"));
}

void tst_WindowSystem::cleanupTestCase()
{
    host.reset();
}

void tst_WindowSystem::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    QVERIFY(process.waitForStarted());
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitCode(), 0);
}

QPoint tst_WindowSystem::devicePoint(const QPoint &point) const
{
    // One screen at the origin: its pixels are the device-independent ones times the ratio.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    return QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio));
}

void tst_WindowSystem::pointerTo(const QPoint &global)
{
    const QPoint at = devicePoint(global);
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

// Moves the pointer onto the page's title bar and waits until the page has switched moving on.
void tst_WindowSystem::pointerOverTitleBar(const QPoint &global)
{
    pointerTo(global);
    QTRY_COMPARE(module->lastDragEvent, QStringLiteral("drag-enter"));
}

QPoint tst_WindowSystem::pageElementCentre(const QString &selector)
{
    const QVariantList xy =
        js(QStringLiteral("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                          "document.querySelector('%1').getBoundingClientRect())")
               .arg(selector))
            .toList();
    if (xy.size() != 2)
        return QPoint();
    return page->mapToGlobal(QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble())));
}

QString tst_WindowSystem::lastStateMember(const char *member)
{
    return QStringLiteral("states.length > 0 && states[states.length - 1].") +
           QLatin1String(member) + QStringLiteral(" === true");
}

void tst_WindowSystem::dragging_data()
{
    QTest::addColumn<QPoint>("point"); // where the drag starts, relative to the window
    QTest::addColumn<int>("cursor");   // shown there before the press
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("dragged"); // relative to startGeometry's top-left corner
    // where the window manager's own rules give another result
    QTest::addColumn<QRect>("draggedByManager");

    const int hor = Qt::SizeHorCursor, ver = Qt::SizeVerCursor, fdiag = Qt::SizeFDiagCursor;
    const QRect moved = edges(120, 60, 519, 359);
    QTest::newRow("title bar") << QPoint(150, 30) << unset << QPoint(120, 60) << moved << moved;
    // Openbox holds a window at the screen's edge; a hand-made move passes it.
    QTest::newRow("title bar, just past the screen's left edge")
        << QPoint(150, 30) << unset << QPoint(-205, 0) << edges(-205, 0, 194, 299)
        << edges(-200, 0, 199, 299);
    const auto resize = [](const char *name, QPoint point, int cursor, QPoint delta,
                           QRect dragged) {
        QTest::newRow(name) << point << cursor << delta << dragged << dragged;
    };
    resize("right edge", {399, 150}, hor, {50, 0}, edges(0, 0, 449, 299));
    resize("left edge", {0, 150}, hor, {-40, 0}, edges(-40, 0, 399, 299));
    resize("bottom edge", {200, 299}, ver, {0, 40}, edges(0, 0, 399, 339));
    resize("top edge", {200, 0}, ver, {0, -30}, edges(0, -30, 399, 299));
    resize("bottom-right corner", {399, 299}, fdiag, {40, 30}, edges(0, 0, 439, 329));
    resize("top-left corner", {0, 0}, fdiag, {-30, -20}, edges(-30, -20, 399, 299));
}

// A left-button drag, its release and then a hover, which shows that the view is idle again
// whether or not the window manager let the release through.
void tst_WindowSystem::dragging()
{
    QFETCH(QPoint, point);
    QFETCH(int, cursor);
    QFETCH(QPoint, delta);
    QFETCH(QRect, dragged);
    QFETCH(QRect, draggedByManager);
    const QRect expected =
        (underWindowManager() ? draggedByManager : dragged).translated(startGeometry.topLeft());

    const QPoint start = startGeometry.topLeft() + point;
    if (cursor == unset)
        pointerOverTitleBar(start);
    else
        pointerTo(start);
    QTRY_COMPARE(cursorShape(), cursor);

    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    // The first move is the view's own, then the window manager may take over.
    pointerTo(start + delta / 4);
    QTRY_VERIFY(host->geometry() != startGeometry);
    pointerTo(start + delta / 2);
    pointerTo(start + delta);
    // A window manager that took the pointer late follows its next move.
    const QPoint end = devicePoint(start + delta);
    const auto nudged = [&] {
        xdotool({QStringLiteral("mousemove"), QString::number(end.x() + 1),
                 QString::number(end.y()), QStringLiteral("mousemove"), QString::number(end.x()),
                 QString::number(end.y())});
        return host->geometry();
    };
    QTRY_COMPARE(nudged(), expected);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTRY_COMPARE(host->geometry(), expected);

    pointerTo(QPoint(expected.right(), expected.center().y()));
    QTRY_COMPARE(cursorShape(), int(Qt::SizeHorCursor));
    QCOMPARE(host->geometry(), expected);
}

void tst_WindowSystem::pageGetsClicksAfterADrag()
{
    const QPoint start = startGeometry.topLeft() + QPoint(150, 30);
    pointerOverTitleBar(start);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    pointerTo(start + QPoint(10, 10));
    QTRY_VERIFY(host->geometry() != startGeometry);
    pointerTo(start + QPoint(40, 30));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTRY_COMPARE(host->pos(), startGeometry.topLeft() + QPoint(40, 30));

    const int downs = js(QStringLiteral("received.mousedown")).toInt();
    const int ups = js(QStringLiteral("received.mouseup")).toInt();
    pointerTo(host->geometry().center());
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE(js(QStringLiteral("received.mousedown")).toInt(), downs + 1);
    QTRY_COMPARE(js(QStringLiteral("received.mouseup")).toInt(), ups + 1);
    // A click is no drag: the window stays where it is.
    QCOMPARE(host->pos(), startGeometry.topLeft() + QPoint(40, 30));
}

void tst_WindowSystem::doubleClickOnTheTitleBar()
{
    const QRect screen = host->screen()->availableGeometry();
    pointerOverTitleBar(startGeometry.topLeft() + QPoint(150, 30));
    const QStringList doubleClick{QStringLiteral("click"), QStringLiteral("--repeat"),
                                  QStringLiteral("2"), QStringLiteral("--delay"),
                                  QStringLiteral("80"), QStringLiteral("1")};

    xdotool(doubleClick);
    QTRY_VERIFY(host->isMaximized());
    QTRY_VERIFY(lastPushed("maximized"));
    if (underWindowManager())
        QTRY_COMPARE(host->geometry(), screen);
    QCOMPARE(host->centralWidget()->contentsMargins(), QMargins());

    // The pointer is on the title bar of the maximized window too.
    pointerOverTitleBar(host->geometry().topLeft() + QPoint(150, 30));
    xdotool(doubleClick);
    QTRY_VERIFY(!host->isMaximized());
    QTRY_VERIFY(!lastPushed("maximized"));
    QTRY_COMPARE(host->geometry(), startGeometry);
    QCOMPARE(host->centralWidget()->contentsMargins(), QMargins(4, 4, 4, 4));
}

// The page's buttons are plain elements with data-korvel-window, no script of the page's own.
void tst_WindowSystem::windowButtons()
{
    const auto click = [this](const char *id) {
        const QPoint centre = pageElementCentre(QLatin1Char('#') + QLatin1String(id));
        QVERIFY(!centre.isNull());
        pointerTo(centre);
        // A button is never part of the drag region around it.
        QTRY_VERIFY(module->lastDragEvent != QLatin1String("drag-enter"));
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };

    click("maximize");
    QTRY_VERIFY(host->isMaximized());
    QTRY_VERIFY(lastPushed("maximized"));
    click("maximize");
    QTRY_VERIFY(!host->isMaximized());
    QTRY_VERIFY(!lastPushed("maximized"));
    QTRY_COMPARE(host->geometry(), startGeometry);

    click("minimize");
    QTRY_VERIFY(host->isMinimized());
    QTRY_VERIFY(lastPushed("minimized"));
    host->showNormal();
    QTRY_VERIFY(!lastPushed("minimized"));

    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    QTRY_COMPARE(host->geometry(), startGeometry);
    click("close");
    QTRY_VERIFY(!host->isVisible());
}

void tst_WindowSystem::activationIsPushed()
{
    QTRY_VERIFY(lastPushed("active"));
    QWidget other;
    other.setGeometry(700, 100, 80, 80);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!lastPushed("active"));
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    QTRY_VERIFY(lastPushed("active"));
}

QTEST_MAIN(tst_WindowSystem)
#include "tst_windowsystem.moc"
