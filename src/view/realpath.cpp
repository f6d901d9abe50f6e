#include "realpath.h"

#include <QDir>
#include <QFileInfo>

namespace {

// true when something is at \a path, also a symbolic link that leads nowhere
bool isOnDisk(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

namespace korvel {

// The path is not cleaned first: the system reads "link/.." as the folder that holds the link's
// target, not as the folder that holds the link. Only the missing tail is cleaned, whose ".."
// the system never gets to.
QString realPath(const QString &path)
{
    QString existing = path;
    QString missing;
    while (!existing.isEmpty() && !isOnDisk(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QDir::cleanPath(path);
        missing = existing.mid(slash) + missing;
        existing = existing.left(slash);
    }
    const QString resolved =
        QFileInfo(existing.isEmpty() ? QStringLiteral("/") : existing).canonicalFilePath();
    // a link that leads nowhere: what a file written through it would be is not known here
    if (resolved.isEmpty())
        return QString();
    return QDir::cleanPath(resolved + missing);
}

} // namespace korvel
