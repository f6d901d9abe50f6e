/*
 * Watches a folder and the files directly in it, and reloads the view past its cache once changes
 * have paused.
 */
#include "PageFolder.h"

#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineView>

PageFolder::PageFolder(const QString &folder, QWebEngineView *view)
    : QObject(view)
    , folder(QDir(folder).absolutePath())
    , view(view)
{
    settle.setSingleShot(true);
    settle.setInterval(150);
    connect(&settle, &QTimer::timeout, this, [this] {
        // The watcher drops a file that is deleted or replaced on saving, so the files are added
        // again before the reload.
        watchFiles();
        this->view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
    });
    // Each change restarts the wait: changes at 0 and 100 ms give one reload, at about 250 ms.
    const auto changed = [this] { settle.start(); };
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    watcher.addPath(this->folder);
    watchFiles();
}

QUrl PageFolder::startPage(const QString &folder)
{
    return QUrl::fromLocalFile(QDir(folder).absoluteFilePath(QStringLiteral("index.html")));
}

void PageFolder::watchFiles()
{
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files))
        watcher.addPath(file.absoluteFilePath());
}
