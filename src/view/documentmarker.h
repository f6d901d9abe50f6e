#pragma once

// Tells the host when a new document begins in a page's main frame. The engine has no signal
// for it that works for every navigation (a reload keeps the URL), so a script of the view's own
// runs first in each new document, in a world of its own that the page cannot see, and logs a
// secret line with the document's address to the console. The engine delivers that line after
// everything the old document sent and before anything the new one sends.

#include <QString>
#include <QUrl>
#include <QWebEngineScript>

#include <optional>

class DocumentMarker
{
public:
    // A marker with a secret of its own, drawn from the system's random source.
    DocumentMarker();

    // The script to insert into the page's scripts.
    QWebEngineScript script() const;

    // The address of the new document when \a message, logged to the console, is this marker's
    // line; nothing for any other message.
    std::optional<QUrl> documentUrl(const QString &message) const;

private:
    // the secret that starts the line, followed by a space and the document's address
    const QString secret;
};
