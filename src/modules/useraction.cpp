#include "useraction.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace korvel {

namespace {

// as long as browsers' transient activation lasts
constexpr qint64 userActionMs = 5000;

bool isUserInput(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
           type == QEvent::TouchBegin;
}

} // namespace

UserActionWatch::UserActionWatch(std::function<QWidget *()> view, QObject *parent)
    : QObject(parent)
    , view(std::move(view))
{
    // The application sees every event before its receiver: the render child that takes the
    // input changes with the renderer, and a watch on the application never misses the new one.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool UserActionWatch::justActed() const
{
    return actedOn && actedOn == view() && !sinceAction.hasExpired(userActionMs);
}

bool UserActionWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (!isUserInput(event->type()) || !watched->isWidgetType())
        return false;
    QWidget *target = view();
    if (target && (watched == target || watched == target->focusProxy())) {
        sinceAction.start();
        actedOn = target;
    }
    return false;
}

} // namespace korvel
