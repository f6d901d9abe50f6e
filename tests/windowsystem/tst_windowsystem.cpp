// A frameless window under a real window manager (openbox) and under none, driven by real
// pointer input through the X server (xdotool), at the scale factor that QT_SCALE_FACTOR sets.
// session.sh starts the X server and the window manager; the expectations are in
// device-independent pixels, the pointer moves in the X server's pixels.
//
// With a window manager the view hands moves and resizes to it, which shows in its
// screen-edge resistance; without one the view's own move and resize steps run.

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include "pagescript.h"
#include "realinput.h"
#include "trywait.h"

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using namespace realinput;

namespace {

// Where the window starts each test, in device-independent pixels; fits the screen at scale 2.
const QRect startGeometry(200, 100, 400, 300);
// A top-level window whose cursor has been unset reads the arrow (Qt keeps WA_SetCursor on it).
const int unset = Qt::ArrowCursor;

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
    void buttonOnAPageThatNeverConnects();

private:
    // A left-button drag by real pointer input from \a start to \a start + \a delta.
    void drag(const QPoint &start, const QPoint &delta);
    // The X server's pixel under a global point in device-independent pixels.
    QPoint devicePoint(const QPoint &point) const;
    void pointerTo(const QPoint &global);
    void pointerOverTitleBar(const QPoint &global);
    QVariant js(const QString &script) { return evaluate(view->page(), script); }
    bool lastPushed(const char *member) { return js(lastStateMember(member)).toBool(); }
    static QString lastStateMember(const char *member);
    int cursorShape() const { return int(host->cursor().shape()); }

    std::unique_ptr<QMainWindow> host;
    WebEngineView *view = nullptr;
    std::unique_ptr<KorvelTest::RequestSpy> window;
    MoveCounter moves;
};

void tst_WindowSystem::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("KORVEL_WINDOW_MANAGER"))
        QSKIP("needs an X server of its own: run through session.sh");
    QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0,
             "xdotool is missing");
    host = std::make_unique<QMainWindow>();
    host->setMinimumSize(200, 150);
    host->setGeometry(startGeometry);
    showTitleBarPage(*host, view, window, moves);
}

// Each test starts from the normal, active window at startGeometry, the pointer off it.
void tst_WindowSystem::init()
{
    if (!host->isVisible())
        host->show();
    if (host->windowState() != Qt::WindowNoState)
        host->showNormal();
    host->setGeometry(startGeometry);
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    KORVEL_TRY_COMPARE(host->geometry(), startGeometry);
    // The pointer rests on the page below the title bar, where moving is off.
    pointerTo(startGeometry.center());
    KORVEL_TRY_VERIFY(lastDragEvent(*window) != QLatin1String("drag-enter"));
}

void tst_WindowSystem::cleanupTestCase()
{
    host.reset();
}

void tst_WindowSystem::drag(const QPoint &start, const QPoint &delta)
{
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    // The first move is the view's own, or the window manager takes the pointer and follows it
    // from there on: the window then lags behind by this first step.
    const int movesBefore = moves.count;
    pointerTo(start + firstStep(delta));
    KORVEL_TRY_VERIFY(moves.count > movesBefore);
    pointerTo(start + delta / 2);
    pointerTo(start + delta);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

QPoint tst_WindowSystem::devicePoint(const QPoint &point) const
{
    // One screen at the origin: its pixels are the device-independent ones times the ratio.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    return QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio));
}

void tst_WindowSystem::pointerTo(const QPoint &global)
{
    pointerToDevicePixel(devicePoint(global));
}

// Moves the pointer onto the page's title bar and waits until the page has switched moving on.
void tst_WindowSystem::pointerOverTitleBar(const QPoint &global)
{
    pointerTo(global);
    KORVEL_TRY_COMPARE(lastDragEvent(*window), QStringLiteral("drag-enter"));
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
    // both relative to startGeometry's top-left corner: by the view's own steps, and by the
    // window manager, which follows from the first step on and holds a window at the screen's
    // edge
    QTest::addColumn<QRect>("dragged");
    QTest::addColumn<QRect>("draggedByManager");

    const int hor = Qt::SizeHorCursor, ver = Qt::SizeVerCursor, fdiag = Qt::SizeFDiagCursor;
    QTest::newRow("title bar") << QPoint(150, 30) << unset << QPoint(120, 60)
                               << edges(120, 60, 519, 359) << edges(119, 59, 518, 358);
    QTest::newRow("title bar, just past the screen's left edge")
        << QPoint(150, 30) << unset << QPoint(-205, 0) << edges(-205, 0, 194, 299)
        << edges(-200, 0, 199, 299);
    QTest::newRow("right edge") << QPoint(399, 150) << hor << QPoint(50, 0) << edges(0, 0, 449, 299)
                                << edges(0, 0, 448, 299);
    QTest::newRow("left edge") << QPoint(0, 150) << hor << QPoint(-40, 0) << edges(-40, 0, 399, 299)
                               << edges(-39, 0, 399, 299);
    QTest::newRow("bottom edge") << QPoint(200, 299) << ver << QPoint(0, 40)
                                 << edges(0, 0, 399, 339) << edges(0, 0, 399, 338);
    QTest::newRow("top edge") << QPoint(200, 0) << ver << QPoint(0, -30) << edges(0, -30, 399, 299)
                              << edges(0, -29, 399, 299);
    QTest::newRow("bottom-right corner") << QPoint(399, 299) << fdiag << QPoint(40, 30)
                                         << edges(0, 0, 439, 329) << edges(0, 0, 438, 328);
    QTest::newRow("top-left corner") << QPoint(0, 0) << fdiag << QPoint(-30, -20)
                                     << edges(-30, -20, 399, 299) << edges(-29, -19, 399, 299);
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
    KORVEL_TRY_COMPARE(cursorShape(), cursor);
    drag(start, delta);
    KORVEL_TRY_COMPARE(host->geometry(), expected);

    pointerTo(QPoint(expected.right(), expected.center().y()));
    KORVEL_TRY_COMPARE(cursorShape(), int(Qt::SizeHorCursor));
    QCOMPARE(host->geometry(), expected);
}

// The page still hears the buttons after a drag whose release the window manager kept.
void tst_WindowSystem::pageGetsClicksAfterADrag()
{
    const QPoint start = startGeometry.topLeft() + QPoint(150, 30);
    pointerOverTitleBar(start);
    drag(start, QPoint(40, 30));
    const QPoint moved = host->pos();
    QVERIFY(moved != startGeometry.topLeft());

    const int downs = js(QStringLiteral("received.mousedown")).toInt();
    const int ups = js(QStringLiteral("received.mouseup")).toInt();
    pointerTo(host->geometry().center());
    QVERIFY(waitForFrames(view));
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    KORVEL_TRY_COMPARE(js(QStringLiteral("received.mousedown")).toInt(), downs + 1);
    KORVEL_TRY_COMPARE(js(QStringLiteral("received.mouseup")).toInt(), ups + 1);
    // A click is no drag: the window stays where it is.
    QCOMPARE(host->pos(), moved);
}

void tst_WindowSystem::doubleClickOnTheTitleBar()
{
    const QRect screen = host->screen()->availableGeometry();
    pointerOverTitleBar(startGeometry.topLeft() + QPoint(150, 30));
    const QStringList doubleClick{QStringLiteral("click"), QStringLiteral("--repeat"),
                                  QStringLiteral("2"),     QStringLiteral("--delay"),
                                  QStringLiteral("80"),    QStringLiteral("1")};

    xdotool(doubleClick);
    KORVEL_TRY_VERIFY(host->isMaximized());
    KORVEL_TRY_VERIFY(lastPushed("maximized"));
    if (underWindowManager())
        KORVEL_TRY_COMPARE(host->geometry(), screen);
    QCOMPARE(host->centralWidget()->contentsMargins(), QMargins());

    // The pointer is on the title bar of the maximized window too.
    pointerOverTitleBar(host->geometry().topLeft() + QPoint(150, 30));
    xdotool(doubleClick);
    KORVEL_TRY_VERIFY(!host->isMaximized());
    KORVEL_TRY_VERIFY(!lastPushed("maximized"));
    KORVEL_TRY_COMPARE(host->geometry(), startGeometry);
    QCOMPARE(host->centralWidget()->contentsMargins(), QMargins(4, 4, 4, 4));
}

// The page's buttons are plain elements with data-korvel-window, no script of the page's own.
void tst_WindowSystem::windowButtons()
{
    const auto click = [this](const char *id) {
        const QPoint centre =
            KorvelTest::elementRect(view, QLatin1Char('#') + QLatin1String(id)).center();
        QVERIFY(!centre.isNull());
        pointerTo(centre);
        // A button is never part of the drag region around it.
        KORVEL_TRY_VERIFY(lastDragEvent(*window) != QLatin1String("drag-enter"));
        // a window that was minimized draws again before the click can meet its button
        QVERIFY(waitForFrames(view));
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };

    click("maximize");
    KORVEL_TRY_VERIFY(host->isMaximized());
    KORVEL_TRY_VERIFY(lastPushed("maximized"));
    click("maximize");
    KORVEL_TRY_VERIFY(!host->isMaximized());
    KORVEL_TRY_VERIFY(!lastPushed("maximized"));
    QVERIFY(lastPushed("normal"));
    KORVEL_TRY_COMPARE(host->geometry(), startGeometry);

    click("minimize");
    KORVEL_TRY_VERIFY(host->isMinimized());
    KORVEL_TRY_VERIFY(lastPushed("minimized"));
    host->showNormal();
    KORVEL_TRY_VERIFY(!lastPushed("minimized"));

    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    KORVEL_TRY_COMPARE(host->geometry(), startGeometry);
    click("close");
    KORVEL_TRY_VERIFY(!host->isVisible());
}

void tst_WindowSystem::activationIsPushed()
{
    KORVEL_TRY_VERIFY(lastPushed("active"));
    QWidget other;
    other.setGeometry(700, 100, 80, 80);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    KORVEL_TRY_VERIFY(!lastPushed("active"));
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    KORVEL_TRY_VERIFY(lastPushed("active"));
}

// Last, since it takes the view to another page.
void tst_WindowSystem::buttonOnAPageThatNeverConnects()
{
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    view->load(QUrl(QStringLiteral("qrc:/windowsystem/bare.html")));
    QVERIFY(loaded.wait(20000));
    QCOMPARE(loaded.first().first().toBool(), true);
    const QPoint centre = KorvelTest::elementRect(view, QStringLiteral("#maximize")).center();
    QVERIFY(!centre.isNull());
    pointerTo(centre);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    KORVEL_TRY_VERIFY(host->isMaximized());
}

QTEST_MAIN(tst_WindowSystem)
#include "tst_windowsystem.moc"
