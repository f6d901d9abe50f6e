#include "handover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace korvel {

namespace {

const QEvent::Type callEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent
{
public:
    explicit CallEvent(std::function<void()> call)
        : QEvent(callEventType)
        , call(std::move(call))
    {}

    const std::function<void()> call;
};

class Courier : public QObject
{
public:
    using QObject::QObject;

protected:
    bool event(QEvent *event) override
    {
        // before anything of the event is read: another thread wrote all of it
        takeOver();
        if (event->type() != callEventType)
            return QObject::event(event);
        static_cast<CallEvent *>(event)->call();
        return true;
    }
};

} // namespace

void postCall(QObject *receiver, std::function<void()> call)
{
    auto *event = new CallEvent(std::move(call));
    handOver();
    QCoreApplication::postEvent(receiver, event);
}

QObject *courier()
{
    // A child of the application, so that it outlives the tasks of the global thread pool,
    // which the application waits for when it is destroyed.
    static QPointer<QObject> theCourier;
    if (!theCourier)
        theCourier = new Courier(QCoreApplication::instance());
    return theCourier;
}

QObject *makeCourier()
{
    return new Courier;
}

} // namespace korvel
