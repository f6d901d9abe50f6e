#pragma once

// Showing a file in the system's file manager. Which way is taken depends on the platform; the
// build picks the unit: filemanager_dbus.cpp where the freedesktop FileManager1 service may
// answer on the session bus, filemanager_folder.cpp elsewhere.

#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace korvel {

// Shows \a path, an existing file or folder, in the file manager with it selected where the
// platform can, and otherwise opens the folder that holds it. \a done learns whether either
// worked, on the GUI thread, at once or later; never once \a context is gone.
void revealInFileManager(const QString &path, QObject *context,
                         std::function<void(bool shown)> done);

// Opens the folder that holds \a path with the desktop's handler for folders.
inline bool openContainingFolder(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace korvel
