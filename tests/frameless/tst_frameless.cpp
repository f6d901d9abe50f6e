// Moving, resizing and maximizing a frameless host window with real mouse events sent to the
// widgets that the view watches: the band of the content widget and the page's render child.
// Without a window manager (bare Xvfb) a shown window keeps the geometry that it is given, also
// when maximized.

#include <KorvelTest.h>
#include <WebEngineView.h>

#include "pagescript.h"
#include "trywait.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using KorvelTest::Pointer;

namespace {

// Where each test window starts; points in the tables are relative to its top-left corner.
const QRect startGeometry(300, 200, 400, 300);
// Every drag of the zone table ends this far from where it started.
const QPoint dragBy(-7, 5);
// The cursor shape of a host window whose cursor is unset.
const int unset = -1;

enum class Host { MainWindow, MainWindowWithMenuBar, CountingWidget };
enum class Receiver { Content, Page };

// A host window that counts the mouse events reaching its own event handling, that is the
// events that no event filter claimed.
class CountingWidget : public QWidget
{
public:
    QMap<QEvent::Type, int> received;

protected:
    bool event(QEvent *event) override
    {
        if (dynamic_cast<QMouseEvent *>(event))
            ++received[event->type()];
        return QWidget::event(event);
    }
};

// A frameless view in a host window of the given kind, at startGeometry once shown.
struct Frame
{
    explicit Frame(Host kind)
    {
        auto *mainWindow = kind == Host::CountingWidget ? nullptr : new QMainWindow;
        host.reset(mainWindow ? static_cast<QWidget *>(mainWindow) : new CountingWidget);
        if (kind == Host::MainWindowWithMenuBar)
            mainWindow->menuBar()->addMenu(QStringLiteral("&File"));
        view =
            new WebEngineView(QUrl(QStringLiteral("qrc:/frameless/page.html")), true, host.get());
        QObject::connect(view, &QWebEngineView::loadFinished, [this](bool ok) { loaded = ok; });
        content = mainWindow ? mainWindow->centralWidget() : host.get();
        page = KorvelTest::renderChild(view);
        host->setMinimumSize(120, 90);
        host->setGeometry(startGeometry);
        host->show();
    }

    QWidget *receiver(Receiver which) const { return which == Receiver::Page ? page : content; }
    // The host window's geometry relative to startGeometry's top-left corner.
    QRect geometry() const { return host->geometry().translated(-startGeometry.topLeft()); }
    int cursorShape() const
    {
        return host->testAttribute(Qt::WA_SetCursor) ? int(host->cursor().shape()) : unset;
    }
    QMargins band() const { return content->contentsMargins(); }

    std::unique_ptr<QWidget> host;
    WebEngineView *view = nullptr;
    QWidget *content = nullptr;
    QWidget *page = nullptr;
    bool loaded = false;
};

// A global position given relative to startGeometry's top-left corner.
QPoint global(const QPoint &relative)
{
    return startGeometry.topLeft() + relative;
}

QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

const QRect unchanged = edges(0, 0, startGeometry.width() - 1, startGeometry.height() - 1);

int pageReceived(const Frame &frame, const char *type)
{
    return evaluate(frame.view->page(),
                    QStringLiteral("window.received.") + QString::fromUtf8(type))
        .toInt();
}

} // namespace

Q_DECLARE_METATYPE(Host)
Q_DECLARE_METATYPE(Receiver)
Q_DECLARE_METATYPE(Qt::MouseButton)

class tst_Frameless : public QObject
{
    Q_OBJECT

private slots:
    void renderChildExistsWhenTheViewIsMade();
    void replacedRenderChildIsWatched();
    void zones_data();
    void zones();
    void overlappingBands_data();
    void overlappingBands();
    void resizeGuards_data();
    void resizeGuards();
    void moving_data();
    void moving();
    void pressRestartsAMoveWithoutARelease();
    void pressesThatStartNothing_data();
    void pressesThatStartNothing();
    void otherButtonsDoNotEndADrag();
    void maximizeByDoubleClick_data();
    void maximizeByDoubleClick();
    void contentWidgetReceivesEveryEvent();
    void pageReceivesEveryEvent();
};

// The view looks for the render child only while it is constructed: the child must be there by
// then, and it is the widget that shows the page inside the band.
void tst_Frameless::renderChildExistsWhenTheViewIsMade()
{
    Frame frame(Host::MainWindow);
    QVERIFY(frame.page);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    KORVEL_TRY_VERIFY(frame.loaded);
    QCOMPARE(KorvelTest::renderChild(frame.view), frame.page);
    QCOMPARE(QRect(frame.page->mapTo(frame.host.get(), QPoint()), frame.page->size()),
             QRect(4, 4, 392, 292));
}

// Some navigations make the engine draw the page in a new render child; the page must go on
// moving and resizing the window.
void tst_Frameless::replacedRenderChildIsWatched()
{
    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    KORVEL_TRY_VERIFY(frame.loaded);
    QTemporaryDir listed;
    QVERIFY(listed.isValid());
    frame.loaded = false;
    frame.view->load(QUrl::fromLocalFile(listed.path()));
    KORVEL_TRY_VERIFY(frame.loaded);
    QWidget *replacement = KorvelTest::renderChild(frame.view);
    QVERIFY(replacement);
    QVERIFY2(replacement != frame.page, "this navigation no longer replaces the render child");

    // The view takes up a new child once the engine's own events for it have been handled.
    const auto cursorOverCorner = [&] {
        Pointer(replacement).moveTo(replacement->mapToGlobal(QPoint(2, 2)));
        return frame.cursorShape();
    };
    KORVEL_TRY_COMPARE(cursorOverCorner(), int(Qt::SizeFDiagCursor));
}

void tst_Frameless::zones_data()
{
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("cursorOnWidget");
    // relative to the receiver
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("cursor");
    // after a left-button drag by dragBy from the point
    QTest::addColumn<QRect>("dragged");

    const auto row = [](const char *name, Receiver receiver, bool maximized, bool cursorOnWidget,
                        QPoint point, int cursor, QRect dragged) {
        QTest::newRow(name) << receiver << maximized << cursorOnWidget << point << cursor
                            << dragged;
    };
    const auto content = [row](const char *name, QPoint point, int cursor, QRect dragged) {
        row(name, Receiver::Content, false, false, point, cursor, dragged);
    };
    const int hor = Qt::SizeHorCursor, ver = Qt::SizeVerCursor;
    const int fdiag = Qt::SizeFDiagCursor, bdiag = Qt::SizeBDiagCursor;

    // The bands reach 4 pixels to each side of x, x + width, y and y + height.
    content("left, inner limit", {4, 150}, hor, edges(-3, 0, 399, 299));
    content("left, outer limit", {-4, 150}, hor, edges(-11, 0, 399, 299));
    content("left, one past the inner limit", {5, 150}, unset, unchanged);
    content("left, one past the outer limit", {-5, 150}, unset, unchanged);
    content("right, inner limit", {396, 150}, hor, edges(0, 0, 389, 299));
    content("right, outer limit", {404, 150}, hor, edges(0, 0, 397, 299));
    content("right, one past the inner limit", {395, 150}, unset, unchanged);
    content("right, one past the outer limit", {405, 150}, unset, unchanged);
    content("top, inner limit", {200, 4}, ver, edges(0, 9, 399, 299));
    content("top, outer limit", {200, -4}, ver, edges(0, 1, 399, 299));
    content("top, one past the inner limit", {200, 5}, unset, unchanged);
    content("top, one past the outer limit", {200, -5}, unset, unchanged);
    content("bottom, inner limit", {200, 296}, ver, edges(0, 0, 399, 301));
    content("bottom, outer limit", {200, 304}, ver, edges(0, 0, 399, 309));
    content("bottom, one past the inner limit", {200, 295}, unset, unchanged);
    content("bottom, one past the outer limit", {200, 305}, unset, unchanged);
    content("top-left", {2, 2}, fdiag, edges(-5, 7, 399, 299));
    content("top-left, inner limits", {4, 4}, fdiag, edges(-3, 9, 399, 299));
    content("top-left, one past the top limit", {4, 5}, hor, edges(-3, 0, 399, 299));
    content("bottom-left", {2, 298}, bdiag, edges(-5, 0, 399, 303));
    content("top-right", {398, 2}, bdiag, edges(0, 7, 391, 299));
    content("bottom-right", {398, 298}, fdiag, edges(0, 0, 391, 303));
    content("inside, moving off", {200, 150}, unset, unchanged);
    row("inside, moving on", Receiver::Content, false, true, {200, 150}, unset,
        edges(-7, 5, 392, 304));
    row("left, moving on", Receiver::Content, false, true, {2, 150}, hor, edges(-5, 0, 399, 299));

    // Maximized: no band, but the zones keep their width; drags change nothing.
    row("maximized, left inner limit", Receiver::Content, true, false, {4, 150}, hor, unchanged);
    row("maximized, left one past the inner limit", Receiver::Content, true, false, {5, 150}, unset,
        unchanged);
    row("maximized, bottom-right", Receiver::Content, true, false, {398, 298}, fdiag, unchanged);
    row("maximized, inside, moving on", Receiver::Content, true, true, {200, 150}, unset,
        unchanged);

    // The page lies 4 pixels inside the window, but its local positions are classified as if
    // they were the window's: the left and top zones reach 5 pixels into the page, the right
    // and bottom ones not at all.
    row("page, top-left", Receiver::Page, false, false, {2, 2}, fdiag, edges(-1, 11, 399, 299));
    row("page, left reach", Receiver::Page, false, false, {4, 150}, hor, edges(1, 0, 399, 299));
    row("page, one past the left reach", Receiver::Page, false, false, {5, 150}, unset, unchanged);
    row("page, right edge", Receiver::Page, false, false, {391, 150}, unset, unchanged);
    row("page, bottom edge", Receiver::Page, false, false, {200, 291}, unset, unchanged);
    row("page, inside, moving on", Receiver::Page, false, true, {200, 150}, unset,
        edges(-7, 5, 392, 304));
}

void tst_Frameless::zones()
{
    QFETCH(Receiver, receiver);
    QFETCH(bool, maximized);
    QFETCH(bool, cursorOnWidget);
    QFETCH(QPoint, point);
    QFETCH(int, cursor);
    QFETCH(QRect, dragged);

    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    frame.view->setCursorOnWidget(cursorOnWidget);
    if (maximized) {
        frame.view->changeMaximize();
        QVERIFY(frame.host->isMaximized());
        QCOMPARE(frame.band(), QMargins());
    }
    QWidget *target = frame.receiver(receiver);
    const QPoint start = target->mapToGlobal(point);

    Pointer mouse(target);
    mouse.moveTo(start);
    QCOMPARE(frame.cursorShape(), cursor);
    QVERIFY(!frame.content->testAttribute(Qt::WA_SetCursor));

    mouse.dragTo(start + dragBy);
    QCOMPARE(frame.geometry(), dragged);
    QCOMPARE(frame.host->isMaximized(), maximized);
}

void tst_Frameless::overlappingBands_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("cursor");
    // after a left-button drag by (-7, -5) from the point
    QTest::addColumn<QRect>("dragged");

    // No wider or no taller than twice the band: left wins over right, top over bottom.
    QTest::newRow("narrow, both side bands")
        << QSize(8, 200) << QPoint(4, 100) << int(Qt::SizeHorCursor) << edges(-3, 0, 7, 199);
    QTest::newRow("short, top and bottom bands")
        << QSize(200, 8) << QPoint(100, 4) << int(Qt::SizeVerCursor) << edges(0, -1, 199, 7);
    QTest::newRow("short, top, bottom and right bands")
        << QSize(200, 8) << QPoint(198, 4) << int(Qt::SizeBDiagCursor) << edges(0, -1, 191, 7);
    QTest::newRow("small, every band")
        << QSize(8, 8) << QPoint(4, 4) << int(Qt::SizeFDiagCursor) << edges(-3, -1, 7, 7);
}

void tst_Frameless::overlappingBands()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, point);
    QFETCH(int, cursor);
    QFETCH(QRect, dragged);

    Frame frame(Host::MainWindow);
    frame.host->setMinimumSize(1, 1);
    frame.host->setGeometry(QRect(startGeometry.topLeft(), size));
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    QCOMPARE(frame.host->size(), size);

    Pointer mouse(frame.content);
    mouse.moveTo(global(point));
    QCOMPARE(frame.cursorShape(), cursor);
    mouse.dragTo(global(point + QPoint(-7, -5)));
    QCOMPARE(frame.geometry(), dragged);
}

void tst_Frameless::resizeGuards_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QPoint>("first");
    QTest::addColumn<QRect>("afterFirst");
    QTest::addColumn<QPoint>("second");
    QTest::addColumn<QRect>("afterSecond");

    // The window is at least 300 x 200.
    QTest::newRow("left, below the minimum width")
        << QPoint(2, 150) << QPoint(50, 150) << edges(50, 0, 399, 299) << QPoint(150, 150)
        << edges(50, 0, 399, 299);
    QTest::newRow("right, below the minimum width")
        << QPoint(398, 150) << QPoint(350, 150) << edges(0, 0, 350, 299) << QPoint(250, 150)
        << edges(0, 0, 350, 299);
    QTest::newRow("top, below the minimum height")
        << QPoint(200, 2) << QPoint(200, 50) << edges(0, 50, 399, 299) << QPoint(200, 120)
        << edges(0, 50, 399, 299);
    QTest::newRow("bottom, below the minimum height")
        << QPoint(200, 298) << QPoint(200, 250) << edges(0, 0, 399, 250) << QPoint(200, 150)
        << edges(0, 0, 399, 250);
    QTest::newRow("top-left, only the width below the minimum")
        << QPoint(2, 2) << QPoint(50, 50) << edges(50, 50, 399, 299) << QPoint(150, 60)
        << edges(50, 60, 399, 299);
    QTest::newRow("bottom-right, only the height below the minimum")
        << QPoint(398, 298) << QPoint(350, 250) << edges(0, 0, 350, 250) << QPoint(340, 150)
        << edges(0, 0, 340, 250);
    // Crossed edges drop the whole event, the other axis included.
    QTest::newRow("left past the right edge")
        << QPoint(2, 150) << QPoint(50, 150) << edges(50, 0, 399, 299) << QPoint(450, 150)
        << edges(50, 0, 399, 299);
    QTest::newRow("top past the bottom edge")
        << QPoint(200, 2) << QPoint(200, 50) << edges(0, 50, 399, 299) << QPoint(200, 350)
        << edges(0, 50, 399, 299);
    QTest::newRow("top-left, left past the right edge")
        << QPoint(2, 2) << QPoint(50, 50) << edges(50, 50, 399, 299) << QPoint(450, 60)
        << edges(50, 50, 399, 299);
    QTest::newRow("bottom-right, bottom past the top edge")
        << QPoint(398, 298) << QPoint(350, 250) << edges(0, 0, 350, 250) << QPoint(340, -10)
        << edges(0, 0, 350, 250);
}

void tst_Frameless::resizeGuards()
{
    QFETCH(QPoint, point);
    QFETCH(QPoint, first);
    QFETCH(QRect, afterFirst);
    QFETCH(QPoint, second);
    QFETCH(QRect, afterSecond);

    Frame frame(Host::MainWindow);
    frame.host->setMinimumSize(300, 200);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    Pointer mouse(frame.content);

    mouse.moveTo(global(point));
    mouse.press();
    mouse.moveTo(global(first));
    QCOMPARE(frame.geometry(), afterFirst);
    mouse.moveTo(global(second));
    QCOMPARE(frame.geometry(), afterSecond);
    mouse.release();
}

void tst_Frameless::moving_data()
{
    QTest::addColumn<Host>("host");

    QTest::newRow("content at the window's corner") << Host::MainWindow;
    // The window shifts once by the menu bar's height, then follows the cursor.
    QTest::newRow("content below a menu bar") << Host::MainWindowWithMenuBar;
}

void tst_Frameless::moving()
{
    QFETCH(Host, host);

    Frame frame(host);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    const QPoint contentOrigin = frame.content->mapTo(frame.host.get(), QPoint());
    QCOMPARE(contentOrigin.y() > 0, host == Host::MainWindowWithMenuBar);
    frame.view->setCursorOnWidget(true);
    Pointer mouse(frame.content);
    const QPoint start = frame.content->mapToGlobal(QPoint(200, 120));

    mouse.moveTo(start);
    mouse.press();
    mouse.moveTo(start + QPoint(-30, 20));
    QCOMPARE(frame.host->pos(), startGeometry.topLeft() + QPoint(-30, 20) + contentOrigin);
    mouse.moveTo(start + QPoint(50, -10));
    QCOMPARE(frame.host->pos(), startGeometry.topLeft() + QPoint(50, -10) + contentOrigin);
    QCOMPARE(frame.host->size(), startGeometry.size());

    // Switched off in the middle of a move, the window stays where it is.
    frame.view->setCursorOnWidget(false);
    mouse.moveTo(start + QPoint(90, 40));
    QCOMPARE(frame.host->pos(), startGeometry.topLeft() + QPoint(50, -10) + contentOrigin);
    mouse.release();
}

// A press starts the move afresh from where it happens, also when the release of the last
// press was lost (outside the window, for example).
void tst_Frameless::pressRestartsAMoveWithoutARelease()
{
    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    frame.view->setCursorOnWidget(true);
    Pointer mouse(frame.content);
    const QPoint first = global({200, 120});

    mouse.moveTo(first);
    mouse.press();
    mouse.moveTo(first + QPoint(30, 20));
    QCOMPARE(frame.host->pos(), startGeometry.topLeft() + QPoint(30, 20));

    // A press somewhere else, as if the mouse had come there unseen.
    Pointer again(frame.content, frame.content->mapToGlobal(QPoint(100, 60)));
    again.press();
    again.moveTo(again.position() + QPoint(-10, 15));
    QCOMPARE(frame.host->pos(), startGeometry.topLeft() + QPoint(20, 35));
    again.release();
}

void tst_Frameless::pressesThatStartNothing_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("cursorOnWidget");

    QTest::newRow("right button, in an edge zone") << QPoint(2, 150) << Qt::RightButton << false;
    QTest::newRow("right button, inside, moving on") << QPoint(200, 150) << Qt::RightButton << true;
    QTest::newRow("left button, inside, moving off") << QPoint(200, 150) << Qt::LeftButton << false;
}

// Neither a move nor a resize starts: the moves that follow only hover, over the top edge here.
void tst_Frameless::pressesThatStartNothing()
{
    QFETCH(QPoint, point);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, cursorOnWidget);

    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    frame.view->setCursorOnWidget(cursorOnWidget);
    Pointer mouse(frame.content);

    mouse.moveTo(global(point));
    mouse.press(button);
    mouse.moveTo(global({200, 2}));
    QCOMPARE(frame.cursorShape(), int(Qt::SizeVerCursor));
    QCOMPARE(frame.geometry(), unchanged);
    mouse.release(button);
    QCOMPARE(frame.geometry(), unchanged);
}

void tst_Frameless::otherButtonsDoNotEndADrag()
{
    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    Pointer mouse(frame.content);

    mouse.moveTo(global({2, 150}));
    mouse.press();
    // a release of a button that was never pressed, with the left one held
    mouse.release(Qt::RightButton);
    mouse.moveTo(global({-20, 150}));
    QCOMPARE(frame.geometry(), edges(-20, 0, 399, 299));
    mouse.release();

    // Released: the next move only hovers.
    mouse.moveTo(global({-40, 150}));
    QCOMPARE(frame.geometry(), edges(-20, 0, 399, 299));
}

void tst_Frameless::maximizeByDoubleClick_data()
{
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("cursorOnWidget");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("toggles");

    QTest::newRow("inside") << Receiver::Content << QPoint(200, 150) << true << Qt::LeftButton
                            << true;
    QTest::newRow("in an edge zone")
        << Receiver::Content << QPoint(2, 150) << true << Qt::LeftButton << true;
    QTest::newRow("on the page") << Receiver::Page << QPoint(200, 150) << true << Qt::LeftButton
                                 << true;
    QTest::newRow("moving off") << Receiver::Content << QPoint(200, 150) << false << Qt::LeftButton
                                << false;
    QTest::newRow("right button") << Receiver::Content << QPoint(200, 150) << true
                                  << Qt::RightButton << false;
}

// Each double-click toggles, or does nothing at all; the clicks neither move nor resize.
void tst_Frameless::maximizeByDoubleClick()
{
    QFETCH(Receiver, receiver);
    QFETCH(QPoint, point);
    QFETCH(bool, cursorOnWidget);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, toggles);

    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    frame.view->setCursorOnWidget(cursorOnWidget);
    QWidget *target = frame.receiver(receiver);
    const QMargins band(4, 4, 4, 4);
    Pointer mouse(target);

    mouse.moveTo(target->mapToGlobal(point));
    mouse.doubleClick(button);
    QCOMPARE(frame.host->isMaximized(), toggles);
    QCOMPARE(frame.band(), toggles ? QMargins() : band);
    QCOMPARE(frame.geometry(), unchanged);

    mouse.moveTo(target->mapToGlobal(point));
    mouse.doubleClick(button);
    QVERIFY(!frame.host->isMaximized());
    QCOMPARE(frame.band(), band);
    QCOMPARE(frame.geometry(), unchanged);
}

// The view only looks at the events: those that resize, move or maximize reach the widget too.
void tst_Frameless::contentWidgetReceivesEveryEvent()
{
    Frame frame(Host::CountingWidget);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    frame.view->setCursorOnWidget(true);
    auto *content = static_cast<CountingWidget *>(frame.content);
    Pointer mouse(content);

    mouse.moveTo(global({2, 150}));
    mouse.dragTo(global({-20, 150}));
    QCOMPARE(frame.geometry(), edges(-20, 0, 399, 299));
    const QPoint inside = content->mapToGlobal(QPoint(200, 150));
    mouse.moveTo(inside);
    mouse.dragTo(inside + QPoint(30, 20));
    QCOMPARE(frame.geometry(), edges(10, 20, 429, 319));
    mouse.doubleClick();
    QVERIFY(frame.host->isMaximized());

    const QMap<QEvent::Type, int> expected{{QEvent::MouseMove, 4},
                                           {QEvent::MouseButtonPress, 3},
                                           {QEvent::MouseButtonRelease, 4},
                                           {QEvent::MouseButtonDblClick, 1}};
    QCOMPARE(content->received, expected);
}

void tst_Frameless::pageReceivesEveryEvent()
{
    Frame frame(Host::MainWindow);
    QVERIFY(QTest::qWaitForWindowExposed(frame.host.get()));
    KORVEL_TRY_VERIFY(frame.loaded);
    // the page counts what it gets once it has drawn
    QVERIFY(waitForFrames(frame.view));
    frame.view->setCursorOnWidget(true);
    QWidget *page = frame.page;
    Pointer mouse(page);

    const QPoint edge = page->mapToGlobal(QPoint(2, 150));
    mouse.moveTo(edge);
    mouse.dragTo(edge + QPoint(-20, 0));
    QCOMPARE(frame.geometry(), edges(-14, 0, 399, 299));
    const QPoint inside = page->mapToGlobal(QPoint(200, 150));
    mouse.moveTo(inside);
    mouse.dragTo(inside + QPoint(30, 20));
    QCOMPARE(frame.geometry(), edges(16, 20, 429, 319));

    mouse.doubleClick();
    QVERIFY(frame.host->isMaximized());

    // The double-click event reaches the page as its second press, which makes the dblclick.
    KORVEL_TRY_COMPARE(pageReceived(frame, "mousedown"), 4);
    KORVEL_TRY_COMPARE(pageReceived(frame, "mouseup"), 4);
    KORVEL_TRY_COMPARE(pageReceived(frame, "mousemove"), 4);
    KORVEL_TRY_COMPARE(pageReceived(frame, "dblclick"), 1);
}

QTEST_MAIN(tst_Frameless)
#include "tst_frameless.moc"
