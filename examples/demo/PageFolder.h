#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QWebEngineView;

// The demo's page served from a folder on disk instead of the resources (--page-folder): every
// change to a file there reloads the page past the engine's cache, as a development server's
// reload would.
class PageFolder : public QObject
{
    Q_OBJECT

public:
    // Watches \a folder's files and reloads \a view, which owns this object, when one changes.
    PageFolder(const QString &folder, QWebEngineView *view);

    // The page that the view starts on: index.html in \a folder.
    static QUrl startPage(const QString &folder);

private:
    // Editors often replace a file rather than write into it: the new one is watched again.
    void watchFiles();

    const QString folder;
    QWebEngineView *const view;
    QFileSystemWatcher watcher;
    // one reload for a burst of changes, such as an editor's save
    QTimer settle;
};
