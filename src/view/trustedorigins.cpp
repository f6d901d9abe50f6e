#include "trustedorigins.h"

#include "realpath.h"

#include <QDir>
#include <QHash>
#include <QWebEngineUrlScheme>

namespace {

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

// The schemes of the web, by the port that their URLs leave out.
const QHash<QString, int> &webDefaultPorts()
{
    static const QHash<QString, int> ports = {
        {QStringLiteral("http"), 80},
        {QStringLiteral("https"), 443},
        {QStringLiteral("ws"), 80},
        {QStringLiteral("wss"), 443},
    };
    return ports;
}

// What the host registered for \a scheme with the engine; a scheme of the Path syntax, without
// a host, when it registered nothing.
QWebEngineUrlScheme registeredScheme(const QString &scheme)
{
    return QWebEngineUrlScheme::schemeByName(scheme.toLatin1());
}

// Whether \a url names an origin by its host: an URL of the web, or of a scheme that was
// registered with a host. Every other scheme (data:, blob:, about:, javascript:, tel:, a drive
// letter, a scheme the engine does not know, the library's own, which have no host) has none.
bool hasHostOrigin(const QUrl &url)
{
    if (url.host().isEmpty())
        return false;
    return webDefaultPorts().contains(url.scheme()) ||
           registeredScheme(url.scheme()).syntax() != QWebEngineUrlScheme::Syntax::Path;
}

// Ports that an URL leaves out stand for its scheme's default port.
int effectivePort(const QUrl &url)
{
    const auto web = webDefaultPorts().constFind(url.scheme());
    if (web != webDefaultPorts().constEnd())
        return url.port(*web);
    return url.port(registeredScheme(url.scheme()).defaultPort());
}

// What a trusted entry for \a url holds; an invalid URL when \a url has no origin to trust.
QUrl originOf(const QUrl &url)
{
    if (!url.isValid())
        return QUrl();
    if (isResource(url))
        return QUrl(QStringLiteral("qrc:"));
    if (isFile(url))
        return fileFolder(url);
    if (!hasHostOrigin(url))
        return QUrl();
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(effectivePort(url));
    return origin;
}

// The real path of a trusted \a folder, ending with "/"; empty for a folder through a link that
// leads nowhere, which holds nothing (an empty path would be "/").
QString realFolderPath(const QUrl &folder)
{
    QString realFolder = korvel::realPath(folder.path(QUrl::FullyDecoded));
    if (realFolder.isEmpty())
        return QString();
    if (!realFolder.endsWith(QLatin1Char('/')))
        realFolder += QLatin1Char('/');
    return realFolder;
}

// Hosts compared in the ASCII form that the engine loads, whatever form QUrl shows them in.
bool isSameOrigin(const QUrl &origin, const QUrl &candidate)
{
    return origin.scheme() == candidate.scheme() &&
           origin.host(QUrl::FullyEncoded) == candidate.host(QUrl::FullyEncoded) &&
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

QUrl TrustedOrigins::originOfDocument(const QUrl &url) const
{
    const QUrl candidate = originOf(url);
    if (!candidate.isValid())
        return QUrl();
    if (isFile(candidate))
        return deepestFolderOf(korvel::realPath(cleanFilePath(url)), url.host());
    for (const QUrl &origin : trusted) {
        if (isResource(candidate) ? isResource(origin) : isSameOrigin(origin, candidate))
            return origin;
    }
    return QUrl();
}

QUrl TrustedOrigins::originNamedBy(const QUrl &url) const
{
    const QUrl candidate = originOf(url);
    if (!candidate.isValid())
        return QUrl();
    for (const QUrl &origin : trusted) {
        if (isResource(candidate) ? isResource(origin)
            : isFile(candidate)   ? origin == candidate
                                  : isSameOrigin(origin, candidate))
            return origin;
    }
    return QUrl();
}

QUrl TrustedOrigins::originFor(const QUrl &url) const
{
    const QUrl named = originNamedBy(url);
    return named.isValid() ? named : originOfDocument(url);
}

// The deepest trusted folder that holds the file at \a realDocument, the real path of a file
// URL on \a host; folders nest when the host trusts a folder inside another one. Compared by
// real paths, so that a link inside a folder to a file outside it stays outside.
QUrl TrustedOrigins::deepestFolderOf(const QString &realDocument, const QString &host) const
{
    QUrl deepest;
    int deepestLength = -1;
    for (const QUrl &origin : trusted) {
        if (!isFile(origin) || host != origin.host())
            continue;
        const QString realFolder = realFolderPath(origin);
        if (!realFolder.isEmpty() && realDocument.startsWith(realFolder) &&
            realFolder.size() > deepestLength) {
            deepest = origin;
            deepestLength = realFolder.size();
        }
    }
    return deepest;
}
