#include "DemoWindow.h"

#include "BytesModule.h"
#include "InboxDialog.h"
#include "modules.h"

#include <DesktopModule.h>
#include <DialogModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QDesktopServices>
#include <QDir>
#include <QShortcut>
#include <QWebEnginePage>
#include <QWebEngineView>

DemoWindow::DemoWindow(const QUrl &page)
{
    setWindowTitle(tr("Korvel Demo"));
    setMinimumSize(720, 480);
    resize(1080, 680);

    pageView = new WebEngineView(page, true, this);
    pageView->page()->setBackgroundColor(QColor(0x12, 0x14, 0x1a));

    // One HostInfo answers "info" for the system module here and for the inbox's module; it
    // deletes itself with the last module that it is attached to.
    hostInfo = new HostInfo;
    auto *system = new SystemModule;
    system->addShareEventModule(hostInfo);
    notesModule = new NotesModule;
    auto *windowModule = new DemoWindowModule(pageView, [this] { openInbox(); });

    WebEventDispatch *dispatch = pageView->getWebEventDispatch();
    dispatch->addEventModule(system);
    dispatch->addEventModule(notesModule);
    dispatch->addEventModule(windowModule);
    dispatch->addEventModule(new TasksModule);
    // the library's ready modules: the system's dialogs, the browser, file manager and clipboard
    dispatch->addEventModule(new DialogModule(pageView));
    dispatch->addEventModule(new DesktopModule);
    // what the page saves goes to a folder that the system clears in time
    bytesModule = new BytesModule(QDir::temp().filePath(QStringLiteral("korvel-demo")));
    dispatch->addEventModule(bytesModule);

    // The view stays on the demo's own pages; links to anywhere else open in the browser.
    connect(pageView, &WebEngineView::navigationBlocked, this, &DemoWindow::openInBrowser);
    connect(pageView, &WebEngineView::newWindowBlocked, this, &DemoWindow::openInBrowser);
    auto *devToolsKey = new QShortcut(QKeySequence(Qt::Key_F12), this);
    connect(devToolsKey, &QShortcut::activated, this, &DemoWindow::toggleDevTools);
    // F5 reloads every file of the page past the engine's cache, as an edited page needs.
    auto *reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reloadKey, &QShortcut::activated, this,
            [this] { pageView->triggerPageAction(QWebEnginePage::ReloadAndBypassCache); });
    // A renderer that crashed or was killed took the page with it; the view has cancelled the
    // page's pending requests. The page starts afresh.
    connect(pageView->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    QMetaObject::invokeMethod(pageView, &QWebEngineView::reload,
                                              Qt::QueuedConnection);
            });
}

void DemoWindow::toggleDevTools()
{
    if (devTools && devTools->isVisible()) {
        devTools->hide();
        return;
    }
    if (!devTools) {
        // A plain view: the tools' own page gets no bridge.
        devTools = new QWebEngineView(this);
        devTools->setWindowFlag(Qt::Window);
        devTools->setWindowTitle(tr("Korvel Demo – developer tools"));
        devTools->resize(900, 600);
        pageView->page()->setDevToolsPage(devTools->page());
    }
    devTools->show();
    devTools->raise();
}

void DemoWindow::openInBrowser(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
        scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

void DemoWindow::openInbox()
{
    if (!inboxDialog) {
        inboxDialog = new InboxDialog(hostInfo, this);
        inboxDialog->move(geometry().topRight() + QPoint(24, 80));
    }
    inboxDialog->show();
    inboxDialog->raise();
}

InboxDialog *DemoWindow::inbox() const
{
    return inboxDialog;
}
