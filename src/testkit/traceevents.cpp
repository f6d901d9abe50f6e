#include "KorvelTest.h"

#include "waiting.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace KorvelTest {

namespace {

// The trace's text as a whole array: a trace whose writer has not ended it stops after an
// event's comma, or in the middle of an event when its process died while writing one.
QByteArray closed(QByteArray text)
{
    if (text.trimmed().endsWith(']'))
        return text;
    const int lastEvent = text.lastIndexOf("},\n");
    text.truncate(lastEvent < 0 ? 1 : lastEvent + 1);
    return text + ']';
}

} // namespace

QJsonArray traceEvents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        korvel::testkit::fail(QStringLiteral("cannot read the trace ") + path +
                              QStringLiteral(": ") + file.errorString());
        return QJsonArray();
    }
    QJsonParseError error;
    const QJsonDocument trace = QJsonDocument::fromJson(closed(file.readAll()), &error);
    if (!trace.isArray()) {
        korvel::testkit::fail(QStringLiteral("the file ") + path +
                              QStringLiteral(" is no trace: ") + error.errorString());
        return QJsonArray();
    }
    return trace.array();
}

} // namespace KorvelTest
