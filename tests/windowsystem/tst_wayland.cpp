// A frameless window as a Wayland client of weston (its X11 backend inside Xvfb, started by
// session.sh), its title bar and edges dragged by real pointer input on the X server (xdotool).
// A Wayland client cannot place its own window, so only the compositor's move and resize, which
// the view asks for with QWindow::startSystemMove and startSystemResize, can move it. The client
// is not told where its window is either: the test finds the title bar on the X screen by its
// colour.

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include "pagescript.h"
#include "realinput.h"
#include "trywait.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QWebEnginePage>
#include <QtTest>

#include <memory>

using namespace realinput;

class tst_Wayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dragging_data();
    void dragging();

private:
    // The title bar on the X screen (page.html paints it #345), or a null rectangle.
    QRect titleBar();
    QVariant js(const QString &script) { return evaluate(view->page(), script); }

    std::unique_ptr<QMainWindow> host;
    WebEngineView *view = nullptr;
    std::unique_ptr<KorvelTest::RequestSpy> window;
    MoveCounter moves;
};

void tst_Wayland::initTestCase()
{
    if (qgetenv("KORVEL_WINDOW_MANAGER") != "weston")
        QSKIP("needs weston: run through session.sh weston");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    host = std::make_unique<QMainWindow>();
    host->resize(400, 300);
    showTitleBarPage(*host, view, window, moves);
}

void tst_Wayland::cleanupTestCase()
{
    host.reset();
}

QRect tst_Wayland::titleBar()
{
    QProcess locate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    locate.setProcessEnvironment(environment);
    locate.start(QStringLiteral(KORVEL_LOCATE_COLOUR), {QStringLiteral("#334455")});
    if (!locate.waitForFinished())
        return QRect();
    const QList<QByteArray> xywh = locate.readAllStandardOutput().simplified().split(' ');
    if (xywh.size() != 4)
        return QRect();
    return QRect(xywh[0].toInt(), xywh[1].toInt(), xywh[2].toInt(), xywh[3].toInt());
}

namespace {

enum class Handle { TitleBar, RightEdge, LeftEdge };

} // namespace

Q_DECLARE_METATYPE(Handle)

void tst_Wayland::dragging_data()
{
    QTest::addColumn<Handle>("handle");
    QTest::newRow("title bar moves the window") << Handle::TitleBar;
    QTest::newRow("right edge resizes it") << Handle::RightEdge;
    QTest::newRow("left edge resizes it") << Handle::LeftEdge;
}

// Each row drags towards the middle of weston's output (1200 x 800), since weston places the
// window at random; the window is found afresh on the X screen.
void tst_Wayland::dragging()
{
    QFETCH(Handle, handle);
    KORVEL_TRY_VERIFY(titleBar().isValid());
    const QRect bar = titleBar();
    const qreal ratio = host->devicePixelRatioF();
    // The page's title bar is 60 pixels high, inside the 4-pixel band, in device-independent
    // pixels; the band's outer 3 pixels are edge zones.
    QCOMPARE(bar.height(), qRound(60 * ratio));
    const int band = qRound(3 * ratio);
    QPoint start = bar.center(), delta;
    QRect expected;
    switch (handle) {
    case Handle::TitleBar:
        delta = QPoint(start.x() < 600 ? 120 : -120, start.y() < 400 ? 60 : -60);
        expected = bar.translated(delta);
        break;
    case Handle::RightEdge:
        start.setX(bar.right() + band);
        delta = QPoint(bar.right() < 1100 ? 60 : -60, 0);
        expected = bar.adjusted(0, 0, delta.x(), 0);
        break;
    case Handle::LeftEdge:
        start.setX(bar.left() - band);
        delta = QPoint(bar.left() > 100 ? -60 : 60, 0);
        expected = bar.adjusted(delta.x(), 0, 0, 0);
        break;
    }
    // Weston finds the window under the pointer once the pointer has come into its output
    // after the window was mapped: it comes from outside (session.sh makes the X screen larger),
    // and moves once more inside.
    pointerToDevicePixel(QPoint(1500, 950));
    pointerToDevicePixel(start + QPoint(0, 2));
    pointerToDevicePixel(start);
    if (handle == Handle::TitleBar)
        KORVEL_TRY_COMPARE(lastDragEvent(*window), QStringLiteral("drag-enter"));
    else
        KORVEL_TRY_COMPARE(host->cursor().shape(), Qt::SizeHorCursor);

    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const int movesBefore = moves.count;
    pointerToDevicePixel(start + firstStep(delta));
    KORVEL_TRY_VERIFY(moves.count > movesBefore);
    pointerToDevicePixel(start + delta / 2);
    pointerToDevicePixel(start + delta);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // Weston moves and resizes from where the button went down: nothing lags behind.
    KORVEL_TRY_COMPARE(titleBar(), expected);
}

QTEST_MAIN(tst_Wayland)
#include "tst_wayland.moc"
