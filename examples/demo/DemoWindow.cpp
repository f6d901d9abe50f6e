#include "DemoWindow.h"

#include "InboxDialog.h"
#include "modules.h"

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QWebEnginePage>

DemoWindow::DemoWindow()
{
    setWindowTitle(tr("Korvel Demo"));
    setMinimumSize(720, 480);
    resize(1080, 680);

    pageView = new WebEngineView(QUrl(QStringLiteral("qrc:///demo/index.html")), true, this);
    pageView->page()->setBackgroundColor(QColor(0x12, 0x14, 0x1a));

    // One HostInfo answers "info" for the system module here and for the inbox's module; it
    // deletes itself with the last module that it is attached to.
    hostInfo = new HostInfo;
    auto *system = new SystemModule;
    system->addShareEventModule(hostInfo);
    notesModule = new NotesModule;
    windowModule = new DemoWindowModule(pageView, [this] { openInbox(); });

    WebEventDispatch *dispatch = pageView->getWebEventDispatch();
    dispatch->addEventModule(system);
    dispatch->addEventModule(notesModule);
    dispatch->addEventModule(windowModule);
    dispatch->addEventModule(new TasksModule);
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
