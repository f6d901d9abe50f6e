#include "KorvelTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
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
    held |= button;
    send(QEvent::MouseButtonPress, button);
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
