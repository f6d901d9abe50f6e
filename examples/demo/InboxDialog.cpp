#include "InboxDialog.h"

#include "modules.h"

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QPalette>
#include <QWebEnginePage>

InboxDialog::InboxDialog(HostInfo *hostInfo, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Inbox"));
    resize(400, 540);
    // The band around the page shows the dialog's own background: give it the page's colour.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x12, 0x14, 0x1a));
    setPalette(dark);
    const QUrl page(QStringLiteral("qrc:/page/inbox.html"));
    pageView = new WebEngineView(page, false, this);
    // The inbox only reads: it reaches its own module and hears the notes that are shared, and
    // nothing else, though its page comes from the same place as the main window's.
    pageView->setAllowedModules(page,
                                {QStringLiteral("inbox"), QStringLiteral("notes.note-shared")});
    pageView->page()->setBackgroundColor(QColor(0x12, 0x14, 0x1a));

    // A plain module is enough here: its shared module does all the answering.
    auto *inbox = new EventModule("inbox");
    inbox->addShareEventModule(hostInfo);
    pageView->getWebEventDispatch()->addEventModule(inbox);
}
