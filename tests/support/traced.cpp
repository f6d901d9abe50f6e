/*
 * Picks one category's events out of a trace, in trace order, as text that a test can compare; an
 * event named "ping" without "args" becomes "ping {}".
 */
#include "traced.h"

#include <QJsonDocument>
#include <QJsonObject>

QStringList traced(const QJsonArray &trace, const QString &category)
{
    QStringList events;
    for (const QJsonValue &value : trace) {
        const QJsonObject event = value.toObject();
        if (event.value(QStringLiteral("cat")).toString() == category)
            events << event.value(QStringLiteral("name")).toString() + QLatin1Char(' ') +
                          QString::fromUtf8(
                              QJsonDocument(event.value(QStringLiteral("args")).toObject())
                                  .toJson(QJsonDocument::Compact));
    }
    return events;
}
