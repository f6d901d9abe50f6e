#include "trustedorigins.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// Documents of these schemes take their origin from their creator, or have none: their URL
// says nothing about who wrote them.
bool isNeverTrusted(const QString &scheme)
{
    static const QStringList schemes = {
        QStringLiteral("data"),       QStringLiteral("blob"),       QStringLiteral("about"),
        QStringLiteral("javascript"), QStringLiteral("filesystem"),
    };
    return scheme.isEmpty() || schemes.contains(scheme);
}

bool isFile(const QUrl &url)
{
    return url.scheme() == QLatin1String("file");
}

bool isResource(const QUrl &url)
{
    return url.scheme() == QLatin1String("qrc");
}

// The cleaned path of a file URL, so that "." and ".." segments cannot leave a folder.
QString cleanFilePath(const QUrl &url)
{
    return QDir::cleanPath(url.path(QUrl::FullyDecoded));
}

// The folder that a file URL stands for: the URL itself when it ends with "/", its file's
// folder otherwise; always ending with "/".
QUrl fileFolder(const QUrl &url)
{
    QString folder = cleanFilePath(url);
    if (!url.path().endsWith(QLatin1Char('/')))
        folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QUrl origin;
    origin.setScheme(QStringLiteral("file"));
    origin.setHost(url.host());
    origin.setPath(folder);
    return origin;
}

// Ports that an URL leaves out stand for its scheme's default port.
int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("http"))
        return url.port(80);
    if (url.scheme() == QLatin1String("https"))
        return url.port(443);
    return url.port();
}

// What a trusted entry for \a url holds; an invalid URL when \a url has no origin to trust.
QUrl originOf(const QUrl &url)
{
    if (!url.isValid() || isNeverTrusted(url.scheme()))
        return QUrl();
    if (isResource(url))
        return QUrl(QStringLiteral("qrc:"));
    if (isFile(url))
        return fileFolder(url);
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(effectivePort(url));
    return origin;
}

// \a path, cleaned, with every symbolic link in it resolved: the file that the engine would
// read. A path that does not exist (yet) keeps its missing tail, under its deepest existing
// folder resolved.
QString realPath(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QString missing;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QDir::cleanPath(path);
        missing = existing.mid(slash) + missing;
        existing = existing.left(slash);
    }
    const QString resolved =
        QFileInfo(existing.isEmpty() ? QStringLiteral("/") : existing).canonicalFilePath();
    return QDir::cleanPath(resolved + missing);
}

// Whether the file at \a realDocument, the real path of a file URL on \a host, lies in \a folder.
// Compared by real paths, so that a link inside the folder to a file outside it stays outside.
bool isInFolder(const QString &realDocument, const QString &host, const QUrl &folder)
{
    if (!isFile(folder) || host != folder.host())
        return false;
    QString realFolder = realPath(folder.path(QUrl::FullyDecoded));
    if (!realFolder.endsWith(QLatin1Char('/')))
        realFolder += QLatin1Char('/');
    return realDocument.startsWith(realFolder);
}

bool isSameOrigin(const QUrl &origin, const QUrl &candidate)
{
    return origin.scheme() == candidate.scheme() && origin.host() == candidate.host() &&
           effectivePort(origin) == effectivePort(candidate);
}

} // namespace

TrustedOrigins::TrustedOrigins(const QUrl &startUrl)
{
    add(startUrl);
}

bool TrustedOrigins::add(const QUrl &url)
{
    const QUrl origin = originOf(url);
    if (!origin.isValid())
        return false;
    if (!trusted.contains(origin))
        trusted.append(origin);
    return true;
}

bool TrustedOrigins::trusts(const QUrl &url) const
{
    const QUrl candidate = originOf(url);
    if (!candidate.isValid())
        return false;
    // resolved once, not for every folder it is compared with
    const QString realDocument = isFile(candidate) ? realPath(cleanFilePath(url)) : QString();
    for (const QUrl &origin : trusted) {
        if (isResource(candidate) ? isResource(origin)
            : isFile(candidate)   ? isInFolder(realDocument, url.host(), origin)
                                  : isSameOrigin(origin, candidate))
            return true;
    }
    return false;
}
