#pragma once

// What the window-system tests share: real pointer input through the X server (xdotool), and
// the observers that show what the view and the page made of it.

#include <WebEngineView.h>
#include <WebEventDispatch.h>
#include <WindowModule.h>

#include "pagescript.h"

#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace realinput {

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

// Lays a frameless view of the test page, with an observed window module, into \a host at the
// geometry that the caller gave it, shows it, waits for the page, and has \a moves count the
// moves on the widgets that the view watches.
inline void showTitleBarPage(QMainWindow &host, WebEngineView *&view, ObservedWindowModule *&module,
                             MoveCounter &moves)
{
    view = new WebEngineView(QUrl(QStringLiteral("qrc:/windowsystem/page.html")), true, &host);
    module = new ObservedWindowModule(view);
    view->getWebEventDispatch()->addEventModule(module);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(view->page(), QStringLiteral("window.ready === true")),
                              QVariant(true), 20000);
    QWidget *page = view->focusProxy();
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
