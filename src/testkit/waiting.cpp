/*
 * Waits by running nested event loops, and keeps one failure text that each fail() overwrites and
 * no success clears.
 */
#include "waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace korvel::testkit {

namespace {

QString failure;

} // namespace

bool fail(const QString &why)
{
    failure = why;
    return false;
}

QString lastFailure()
{
    return failure;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Looked at only after done(), so a timeout of 0 still gets one check.
        if (deadline.hasExpired())
            return false;
        pause(1);
        // as QTest::qWait does, for objects that the code under test deletes later
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace korvel::testkit
