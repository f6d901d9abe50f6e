#include "documentmarker.h"

#include "transport/tickets.h"

// 128 random bits, as a ticket has: no page can guess the line and log it itself.
DocumentMarker::DocumentMarker()
    : secret(QStringLiteral("korvel-document-") +
             QString::fromStdString(korvel::transport::newTicket()))
{}

std::optional<QUrl> DocumentMarker::documentUrl(const QString &message) const
{
    if (!message.startsWith(secret) || message.size() <= secret.size() ||
        message.at(secret.size()) != QLatin1Char(' '))
        return std::nullopt;
    return QUrl(message.mid(secret.size() + 1));
}

QWebEngineScript DocumentMarker::script() const
{
    QWebEngineScript script;
    script.setName(QStringLiteral("korvel-document"));
    // The page's scripts run in the main world and cannot read or wrap this one's.
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    // Before any script of the document itself can run or send anything.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("console.log('%1 ' + location.href);").arg(secret));
    return script;
}
