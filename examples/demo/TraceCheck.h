#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The demo's trace as its self-test reads it once the trace has ended: each check returns what
// it missed or found wrong, empty when the trace holds what it looks for.
class TraceCheck
{
public:
    // Reads the trace in \a path, which must have ended (Trace::stop).
    explicit TraceCheck(const QString &path);

    // The file is strict Trace Event Format JSON, and each event has its phase, name, category,
    // time, process and thread.
    QString isValid() const;

    // A request slice of each of \a names ("<module>.<event>") is there, and every request has
    // its sizes and its document's origin, without the document's path.
    QString hasRequests(const QStringList &names) const;

    // A request slice of \a name whose text was \a bytes long.
    QString hasRequestOf(const QString &name, int bytes) const;

    // A later answer of \a name holds progress notices; with \a cancelled it ends with a cancel,
    // else with an answer of some bytes.
    QString hasLaterAnswer(const QString &name, bool cancelled) const;

    // A push or broadcast (category \a kind) of \a name went to \a pages pages.
    QString hasPush(const QString &kind, const QString &name, int pages) const;

    // A byte-path transfer \a name ("upload", "fetch") of exactly \a bytes that did not fail.
    QString hasTransfer(const QString &name, qint64 bytes) const;

    // A refusal for \a reason, inside the failed slice of the request \a name, whose text was
    // \a minBytes to \a maxBytes long: the refusal's size and the slice's are the same.
    QString hasRefusal(const QString &reason, const QString &name, int minBytes,
                       int maxBytes) const;

    // None of \a payloads is anywhere in the file.
    QString hasNone(const QStringList &payloads) const;

private:
    // The events that \a matches takes.
    QList<QJsonObject> eventsWhere(const std::function<bool(const QJsonObject &)> &matches) const;

    QByteArray text;
    QJsonArray events;
};
