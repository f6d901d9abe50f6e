#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QUrl>

class BytesModule;
class HostInfo;
class InboxDialog;
class NotesModule;
class QWebEngineView;
class WebEngineView;

// The demo's main window: frameless, with its title bar, buttons and content drawn by the page.
class DemoWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Shows \a page: the bundled one, or the same page from a folder on disk.
    explicit DemoWindow(const QUrl &page = bundledPage());

    // The page compiled into the demo's resources.
    static QUrl bundledPage() { return QUrl(QStringLiteral(KORVEL_PAGE_URL)); }

    // Shows the inbox window, making it on first use.
    void openInbox();

    // Shows the web engine's developer tools for the page in a window of their own, or hides
    // them when they are showing.
    void toggleDevTools();

    WebEngineView *view() const { return pageView; }
    InboxDialog *inbox() const;
    NotesModule *notes() const { return notesModule; }
    BytesModule *bytes() const { return bytesModule; }

private:
    static void openInBrowser(const QUrl &url);

    // The view and its dispatcher own the modules; these pointers live as long as the view.
    WebEngineView *pageView;
    HostInfo *hostInfo;
    NotesModule *notesModule;
    BytesModule *bytesModule;
    QPointer<InboxDialog> inboxDialog;
    QPointer<QWebEngineView> devTools;
};
