#include "pagescript.h"

#include <KorvelTest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

namespace {

constexpr int scriptTimeoutMs = 10000;

} // namespace

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // Shared with the callback, which may still come after a time-out.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    if (!KorvelTest::waitFor([&result] { return result->has_value(); }, scriptTimeoutMs))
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
