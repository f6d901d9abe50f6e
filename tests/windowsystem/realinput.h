#pragma once

// What the window-system tests share: real pointer input through the X server (xdotool), and
// the observers that show what the view and the page made of it.

#include <KorvelTest.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>
#include <WindowModule.h>

#include "trywait.h"

#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace realinput {

// The last drag-region event that \a window, a spy on the window module, has seen:
// "drag-enter", "drag-leave", or "" before the first.
inline QString lastDragEvent(const KorvelTest::RequestSpy &window)
{
    const QStringList events = window.events();
    for (auto event = events.crbegin(); event != events.crend(); ++event) {
        if (*event == QLatin1String("drag-enter") || *event == QLatin1String("drag-leave"))
            return *event;
    }
    return QString();
}

// Counts the mouse moves that reach the widgets that it watches. Installed after the view's
// filters, it is called before them: a count that grew shows that the view has had that move.
class MoveCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove)
            ++count;
        return false;
    }
};

// Lays a frameless view of the test page, with the window module and \a window spying on it,
// into \a host at the geometry that the caller gave it, shows it, waits for the page, and has
// \a moves count the moves on the widgets that the view watches.
inline void showTitleBarPage(QMainWindow &host, WebEngineView *&view,
                             std::unique_ptr<KorvelTest::RequestSpy> &window, MoveCounter &moves)
{
    view = new WebEngineView(QUrl(QStringLiteral("qrc:/windowsystem/page.html")), true, &host);
    view->getWebEventDispatch()->addEventModule(new WindowModule(view));
    window = std::make_unique<KorvelTest::RequestSpy>(view->getWebEventDispatch(),
                                                      QStringLiteral("window"));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    KORVEL_VERIFY(KorvelTest::waitUntil(view, QStringLiteral("window.ready === true"), 20000));
    QWidget *page = KorvelTest::renderChild(view);
    QVERIFY(page);
    page->installEventFilter(&moves);
    host.centralWidget()->installEventFilter(&moves);
}

// Runs xdotool on the X server of DISPLAY while this process goes on handling its events.
inline void xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    QVERIFY(process.waitForStarted());
    // QTRY_COMPARE's pauses pace the steps of a drag as a hand would: the window manager loses
    // a drag whose steps and release all come within a few milliseconds.
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitCode(), 0);
}

inline void pointerToDevicePixel(const QPoint &at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

// A drag's first step: one pixel towards where it goes.
inline QPoint firstStep(const QPoint &delta)
{
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    return QPoint(sign(delta.x()), sign(delta.y()));
}

} // namespace realinput
