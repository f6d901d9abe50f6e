#include "pagescript.h"

#include <KorvelTest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

constexpr int scriptTimeoutMs = 10000;

} // namespace

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // as QTest::qWait does, for objects deleted later by the code under test
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // Shared with the callback, which may still come after a time-out.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    if (!waitUntil([&result] { return result->has_value(); }, scriptTimeoutMs))
        return QVariant();
    return **result;
}

QWidget *renderChildOf(const QWebEngineView &view)
{
    return KorvelTest::renderChild(&view);
}

QString replyToUnconvertedArgument(const QString &emptyTextReply)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return emptyTextReply;
#else
    Q_UNUSED(emptyTextReply)
    return QString();
#endif
}
