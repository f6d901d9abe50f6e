#pragma once

// Which documents a view trusts with its bridge, decided by their URL alone.

#include <QList>
#include <QUrl>

class TrustedOrigins
{
public:
    // Trusts the origin of \a startUrl.
    explicit TrustedOrigins(const QUrl &startUrl);

    // Trusts the origin of \a url as well: an URL of http, https, ws, wss, file, qrc or a scheme
    // registered with a host. Any other URL (data:, about:, tel:, a scheme without a host, an
    // empty or relative URL) has no origin to trust and changes nothing. Returns whether it did.
    bool add(const QUrl &url);

    // true when a document at \a url is of a trusted origin
    bool trusts(const QUrl &url) const { return originOfDocument(url).isValid(); }

    // The trusted origin, as origins() holds it, that a document at \a url belongs to: for a
    // file, the deepest trusted folder that holds it. An invalid URL when it is not trusted.
    QUrl originOfDocument(const QUrl &url) const;

    // The trusted origin, as origins() holds it, that \a url names: the origin of its scheme,
    // host and port, "qrc:", or exactly the folder that a file URL stands for (as add() takes
    // it). An invalid URL when that origin is not trusted.
    QUrl originNamedBy(const QUrl &url) const;

    // The trusted origin, as origins() lists it, that trusts the documents at \a url, or that
    // \a url names itself (a trusted folder); an empty URL when there is none. Things kept per
    // origin are kept under it.
    QUrl originFor(const QUrl &url) const;

    // The trusted origins in the order they were added: "scheme://host:port" for the schemes
    // with hosts, "qrc:" for the application's resources, and a folder ending with "/" for file
    // URLs.
    QList<QUrl> origins() const { return trusted; }

private:
    QUrl deepestFolderOf(const QString &realDocument, const QString &host) const;

    QList<QUrl> trusted;
};
