#include "KorvelTest.h"

#include "waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

namespace KorvelTest {

namespace {

// Event times in milliseconds, as the window system stamps them: the web engine counts the
// presses of a double-click by them.
qint64 now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Where and when the last press of any pointer was.
struct Press
{
    qint64 time = -1;
    QPoint at;
    Qt::MouseButton button = Qt::NoButton;
    QPointer<QWidget> receiver;
};
Press lastPress;

// The web engine counts a press on its widget as the second of a double-click when it comes
// within the double-click interval near the last one, as it would for a real mouse: a new press
// waits that interval out, so that two clicks in a row stay two clicks.
void waitOutDoubleClick(const QWidget *receiver, const QPoint &at, Qt::MouseButton button)
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    const bool near = (at - lastPress.at).manhattanLength() <= hints->startDragDistance();
    if (lastPress.receiver != receiver || button != lastPress.button || !near)
        return;
    const qint64 left = lastPress.time + hints->mouseDoubleClickInterval() + 1 - now();
    if (left > 0)
        korvel::testkit::pause(int(left));
}

} // namespace

Pointer::Pointer(QWidget *receiver)
    : Pointer(receiver, receiver ? receiver->mapToGlobal(QPoint()) : QPoint())
{}

Pointer::Pointer(QWidget *receiver, const QPoint &at)
    : receiver(receiver)
    , at(at)
{}

void Pointer::moveTo(const QPoint &to)
{
    at = to;
    send(QEvent::MouseMove, Qt::NoButton);
}

void Pointer::press(Qt::MouseButton button)
{
    waitOutDoubleClick(receiver, at, button);
    held |= button;
    send(QEvent::MouseButtonPress, button);
    lastPress = Press{now(), at, button, receiver};
}

void Pointer::release(Qt::MouseButton button)
{
    held &= ~Qt::MouseButtons(button);
    send(QEvent::MouseButtonRelease, button);
}

void Pointer::click(Qt::MouseButton button)
{
    press(button);
    release(button);
}

void Pointer::doubleClick(Qt::MouseButton button)
{
    click(button);
    held |= button;
    send(QEvent::MouseButtonDblClick, button);
    release(button);
}

void Pointer::dragTo(const QPoint &to, int steps)
{
    const QPoint from = at;
    press();
    for (int step = 1; step <= steps; ++step)
        moveTo(from + (to - from) * step / steps);
    release();
}

void Pointer::send(QEvent::Type type, Qt::MouseButton button)
{
    if (!receiver)
        return;
    // Mapped now: the widget may have moved since the last event.
    QMouseEvent event(type, QPointF(receiver->mapFromGlobal(at)), QPointF(at), button, held,
                      Qt::NoModifier);
    event.setTimestamp(now());
    QApplication::sendEvent(receiver, &event);
}

} // namespace KorvelTest
