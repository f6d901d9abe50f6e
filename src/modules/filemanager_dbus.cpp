#include "filemanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>

namespace korvel {

void revealInFileManager(const QString &path, QObject *context,
                         std::function<void(bool shown)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(openContainingFolder(path));
        return;
    }
    // The file managers of freedesktop desktops (Nautilus, Dolphin, Nemo, Thunar...) answer
    // this; where none does, the bus answers with an error at once.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // asynchronous: the engine goes on serving every view while the file manager answers
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, path, done = std::move(done)] {
                         watcher->deleteLater();
                         done(!watcher->isError() || openContainingFolder(path));
                     });
}

} // namespace korvel
