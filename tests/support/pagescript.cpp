#include "pagescript.h"

#include <KorvelTest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWebEnginePage>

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

bool waitForFrames(QWebEngineView *view)
{
    // A callback of the first frame runs before that frame is drawn, one of the second after.
    return KorvelTest::evaluate(view,
                                QStringLiteral("new Promise((drawn) => requestAnimationFrame("
                                               "() => requestAnimationFrame(() => "
                                               "drawn(true))))"),
                                scriptTimeoutMs)
        .toBool();
}

QString jsLiteral(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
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
