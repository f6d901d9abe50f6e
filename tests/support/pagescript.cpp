#include "pagescript.h"

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstring>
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
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, scriptTimeoutMs))
        return QVariant();
    return **result;
}

QWidget *renderChildOf(const QWebEngineView &view)
{
    for (QObject *child : view.children()) {
        if (std::strstr(child->metaObject()->className(), "QtWebEngineCore"))
            return qobject_cast<QWidget *>(child);
    }
    return nullptr;
}
