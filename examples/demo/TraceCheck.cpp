/*
 * Loads a finished trace and answers questions about it; each check returns an empty string when
 * it holds and otherwise a text saying what was missed. The constructor keeps the trace in two
 * forms: parsed events, which eventsWhere() filters for the checks of requests, answers, pushes,
 * transfers and refusals, and the raw bytes, for the checks of the syntax and of payloads. Both
 * are read once, so the trace must have ended before the object is made. The small accessors at
 * the top turn an absent member into an empty string, zero or false.
 */
#include "TraceCheck.h"

#include <KorvelTest.h>

#include <QFile>
#include <QJsonDocument>

namespace {

// Times are written in microseconds with three decimals: a moment inside a slice may round
// to its edge.
constexpr double timeSlack = 0.002;

QString textOf(const QJsonObject &event, const char *key)
{
    return event.value(QLatin1String(key)).toString();
}

QJsonObject argsOf(const QJsonObject &event)
{
    return event.value(QStringLiteral("args")).toObject();
}

// A missing number reads as 0, so the checks for more than 0 bytes also demand that the member is
// there.
double argOf(const QJsonObject &event, const char *key)
{
    return argsOf(event).value(QLatin1String(key)).toDouble();
}

// A missing flag reads as false: an event without "failed" counts as one that succeeded.
bool flagOf(const QJsonObject &event, const char *key)
{
    return argsOf(event).value(QLatin1String(key)).toBool();
}

double timeOf(const QJsonObject &event)
{
    return event.value(QStringLiteral("ts")).toDouble();
}

QString compact(const QJsonObject &event)
{
    return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// true when \a event has every member that a viewer places it by
bool isComplete(const QJsonObject &event)
{
    const bool described = !textOf(event, "ph").isEmpty() &&
                           event.value(QStringLiteral("name")).isString() &&
                           event.value(QStringLiteral("pid")).isDouble();
    // Metadata events describe a process or thread rather than a moment, so they need no category,
    // time or thread.
    if (textOf(event, "ph") == QLatin1String("M"))
        return described;
    return described && event.value(QStringLiteral("cat")).isString() &&
           event.value(QStringLiteral("ts")).isDouble() &&
           event.value(QStringLiteral("tid")).isDouble();
}

// true when \a text is an origin alone ("qrc:", "file:", "http://host:port"), without the path
// or query of its document
bool isOrigin(QString text)
{
    text.remove(QStringLiteral("://"));
    return !text.isEmpty() && !text.contains(QLatin1Char('/')) &&
           !text.contains(QLatin1Char('?')) && !text.contains(QLatin1Char('#'));
}

// true when the slice \a slice holds the moment \a at
bool holds(const QJsonObject &slice, const QJsonObject &at)
{
    const double start = timeOf(slice);
    const double end = start + slice.value(QStringLiteral("dur")).toDouble();
    // A slice from 10 that lasts 5 accepts moments from 9.998 to 15.002.
    return timeOf(at) >= start - timeSlack && timeOf(at) <= end + timeSlack;
}

} // namespace

TraceCheck::TraceCheck(const QString &path)
    : events(KorvelTest::traceEvents(path))
{
    // If the file cannot be opened, the text stays empty, and isValid() then reports that it is
    // not a JSON array.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
}

QString TraceCheck::isValid() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isArray())
        return QStringLiteral("the file is not a JSON array: ") + error.errorString();
    // An array with a single entry still counts as a trace without events.
    if (document.array().size() < 2)
        return QStringLiteral("the trace holds no events");
    for (const QJsonValue &value : document.array()) {
        // An entry that is not an object turns into an empty one here and so fails as incomplete.
        if (!isComplete(value.toObject()))
            return QStringLiteral("an event lacks members: ") + compact(value.toObject());
    }
    return QString();
}

QString TraceCheck::hasRequests(const QStringList &names) const
{
    const QList<QJsonObject> requests = eventsWhere(
        [](const QJsonObject &event) { return textOf(event, "cat") == QLatin1String("request"); });
    // Every request in the trace must have its sizes and origin, not only those that the caller
    // names.
    for (const QJsonObject &request : requests) {
        if (argOf(request, "bytesIn") <= 0 || argOf(request, "bytesOut") <= 0 ||
            !isOrigin(argsOf(request).value(QStringLiteral("origin")).toString()))
            return QStringLiteral("a request without its sizes or origin: ") + compact(request);
    }
    // Starts with all the names and strikes out each one that occurs, however often, so what
    // remains is exactly what to report.
    QStringList missing = names;
    for (const QJsonObject &request : requests)
        missing.removeAll(textOf(request, "name"));
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("no request slice of ") + missing.join(QStringLiteral(", "));
}

QString TraceCheck::hasRequestOf(const QString &name, int bytes) const
{
    const QList<QJsonObject> requests = eventsWhere([&](const QJsonObject &event) {
        return textOf(event, "cat") == QLatin1String("request") && textOf(event, "name") == name &&
               argOf(event, "bytesIn") == bytes;
    });
    if (!requests.isEmpty())
        return QString();
    return QStringLiteral("no request slice of %1 with %2 bytes in").arg(name).arg(bytes);
}

QString TraceCheck::hasLaterAnswer(const QString &name, bool cancelled) const
{
    const QList<QJsonObject> begins = eventsWhere([&name](const QJsonObject &event) {
        return textOf(event, "cat") == QLatin1String("later") &&
               textOf(event, "ph") == QLatin1String("b") && textOf(event, "name") == name;
    });
    // The same name may have been answered several times; one run that meets all the conditions is
    // enough.
    for (const QJsonObject &begin : begins) {
        const QString id = textOf(begin, "id");
        // The events of one run share an id. The list holds at least the begin event itself, so
        // last() below always has an element.
        const QList<QJsonObject> parts = eventsWhere([&id](const QJsonObject &event) {
            return textOf(event, "cat") == QLatin1String("later") && textOf(event, "id") == id;
        });
        bool progress = false;
        bool cancel = false;
        bool inside = true;
        // Taken by position in the file; whether it really is the matching end event is tested
        // below.
        const QJsonObject end = parts.last();
        for (const QJsonObject &part : parts) {
            const QString step = textOf(part, "name");
            progress = progress || (step == QLatin1String("progress") && argOf(part, "bytes") > 0);
            cancel = cancel || step == QLatin1String("cancel");
            inside = inside && timeOf(part) >= timeOf(begin) && timeOf(part) <= timeOf(end);
        }
        const bool ended = textOf(end, "ph") == QLatin1String("e") && textOf(end, "name") == name;
        // A cancelled run needs both the cancel notice and the flag on its end. A completed one
        // must have no cancel, an answer of more than 0 bytes and no failure.
        const bool answered = cancelled
                                  ? cancel && flagOf(end, "cancelled")
                                  : !cancel && argOf(end, "bytes") > 0 && !flagOf(end, "failed");
        if (progress && inside && ended && answered)
            return QString();
    }
    return QStringLiteral("no later answer of %1 with progress notices and %2 inside it")
        .arg(name, cancelled ? QStringLiteral("a cancel") : QStringLiteral("an answer"));
}

QString TraceCheck::hasPush(const QString &kind, const QString &name, int pages) const
{
    const QList<QJsonObject> pushes = eventsWhere([&](const QJsonObject &event) {
        return textOf(event, "cat") == kind && textOf(event, "name") == name &&
               argOf(event, "bytes") > 0 && argOf(event, "pages") == pages;
    });
    if (!pushes.isEmpty())
        return QString();
    return QStringLiteral("no %1 %2 to %3 pages").arg(kind, name).arg(pages);
}

QString TraceCheck::hasTransfer(const QString &name, qint64 bytes) const
{
    // The direction follows from the name: an upload goes to the host, and any other name is
    // expected to go to the page.
    const QString direction = name == QLatin1String("upload") ? QStringLiteral("page-to-host")
                                                              : QStringLiteral("host-to-page");
    const QList<QJsonObject> transfers = eventsWhere([&](const QJsonObject &event) {
        // Sizes come out of JSON as doubles. Whole numbers of this magnitude are exact in them, so
        // == is reliable here.
        return textOf(event, "cat") == QLatin1String("bytes") && textOf(event, "name") == name &&
               argOf(event, "bytes") == double(bytes) &&
               argsOf(event).value(QStringLiteral("direction")).toString() == direction &&
               !flagOf(event, "failed");
    });
    if (!transfers.isEmpty())
        return QString();
    return QStringLiteral("no %1 of %2 bytes, %3").arg(name).arg(bytes).arg(direction);
}

QString TraceCheck::hasRefusal(const QString &reason, const QString &name, int minBytes,
                               int maxBytes) const
{
    const QList<QJsonObject> refusals = eventsWhere([&](const QJsonObject &event) {
        return textOf(event, "cat") == QLatin1String("refusal") &&
               argsOf(event).value(QStringLiteral("reason")).toString() == reason;
    });
    for (const QJsonObject &refusal : refusals) {
        const double bytes = argOf(refusal, "bytes");
        // Ties the refusal to its request: the failed request must have the same size and origin,
        // and its slice must contain the moment of the refusal.
        const QList<QJsonObject> requests = eventsWhere([&](const QJsonObject &event) {
            return textOf(event, "cat") == QLatin1String("request") &&
                   textOf(event, "name") == name && flagOf(event, "failed") &&
                   argOf(event, "bytesIn") == bytes &&
                   argsOf(event).value(QStringLiteral("origin")) ==
                       argsOf(refusal).value(QStringLiteral("origin")) &&
                   holds(event, refusal);
        });
        // The size is accepted as a range because the caller cannot know how many digits the
        // request's id has.
        if (!requests.isEmpty() && bytes >= minBytes && bytes <= maxBytes)
            return QString();
    }
    return QStringLiteral("no refusal \"%1\" inside a failed request %2 of %3 to %4 bytes")
        .arg(reason, name)
        .arg(minBytes)
        .arg(maxBytes);
}

QString TraceCheck::hasNone(const QStringList &payloads) const
{
    for (const QString &payload : payloads) {
        // Searches the file's bytes, whatever member a text might be in. It suits payloads that
        // JSON writes without escapes.
        if (text.contains(payload.toUtf8()))
            return QStringLiteral("the trace holds the payload \"%1\"").arg(payload);
    }
    return QString();
}

QList<QJsonObject>
TraceCheck::eventsWhere(const std::function<bool(const QJsonObject &)> &matches) const
{
    // Keeps the order of the file, on which hasLaterAnswer() relies when it takes the last event
    // as the end.
    QList<QJsonObject> found;
    for (const QJsonValue &value : events) {
        if (matches(value.toObject()))
            found << value.toObject();
    }
    return found;
}
