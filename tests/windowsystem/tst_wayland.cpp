// A frameless window as a Wayland client of weston (its X11 backend inside Xvfb, started by
// session.sh), its title bar dragged by real pointer input on the X server (xdotool). A Wayland
// client cannot place its own window, so only the compositor's move, which the view asks for
// with QWindow::startSystemMove, can move it. The client is not told where its window is either:
// the test finds the title bar on the X screen by its colour.

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include "pagescript.h"
#include "realinput.h"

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
    void titleBarDragMovesTheWindow();

private:
    // The title bar on the X screen (page.html paints it #345), or a null rectangle.
    QRect titleBar();
    QVariant js(const QString &script) { return evaluate(view->page(), script); }

    std::unique_ptr<QMainWindow> host;
    WebEngineView *view = nullptr;
    ObservedWindowModule *module = nullptr;
    MoveCounter moves;
};

void tst_Wayland::initTestCase()
{
    if (qgetenv("KORVEL_WINDOW_MANAGER") != "weston")
        QSKIP("needs weston: run through session.sh weston");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    host = std::make_unique<QMainWindow>();
    view = new WebEngineView(QUrl(QStringLiteral("qrc:/windowsystem/page.html")), true, host.get());
    module = new ObservedWindowModule(view);
    view->getWebEventDispatch()->addEventModule(module);
    host->resize(400, 300);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("window.ready === true")), QVariant(true), 20000);
    QWidget *page = view->focusProxy();
    QVERIFY(page);
    page->installEventFilter(&moves);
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

void tst_Wayland::titleBarDragMovesTheWindow()
{
    QTRY_VERIFY(titleBar().isValid());
    const QRect bar = titleBar();
    // The page's 60-pixel title bar inside the 4-pixel band, in device-independent pixels.
    const qreal ratio = host->devicePixelRatioF();
    QCOMPARE(bar.size(), QSize(qRound(392 * ratio), qRound(60 * ratio)));
    // towards the middle of weston's output (1200 × 800), which placed the window at random
    const QPoint start = bar.center();
    const QPoint delta(start.x() < 600 ? 120 : -120, start.y() < 400 ? 60 : -60);
    // Weston finds the window under the pointer once the pointer has come into its output
    // after the window was mapped: it comes from outside (session.sh makes the X screen larger),
    // and moves once more inside.
    pointerToDevicePixel(QPoint(1500, 950));
    pointerToDevicePixel(start + QPoint(2, 2));
    pointerToDevicePixel(start);
    QTRY_COMPARE(module->lastDragEvent, QStringLiteral("drag-enter"));

    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const int movesBefore = moves.count;
    pointerToDevicePixel(start + firstStep(delta));
    QTRY_VERIFY(moves.count > movesBefore);
    pointerToDevicePixel(start + delta / 2);
    pointerToDevicePixel(start + delta);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // Weston moves the window from where the button went down: nothing lags behind.
    QTRY_COMPARE(titleBar(), bar.translated(delta));
}

QTEST_MAIN(tst_Wayland)
#include "tst_wayland.moc"
