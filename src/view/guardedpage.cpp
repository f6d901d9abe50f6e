#include "guardedpage.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWebEngineHistory>
#include <QWidget>

// Stands in for the window that a page asked for, only to learn where it would go: it shows
// nothing, goes nowhere and deletes itself at its first navigation, or once it has loaded the
// empty document of a window opened without an address.
class WindowCatcher : public QWebEnginePage
{
public:
    explicit WindowCatcher(GuardedPage *opener)
        : QWebEnginePage(opener->profile(), opener)
        , opener(opener)
    {
        connect(this, &QWebEnginePage::loadFinished, this, [this] { report(QUrl()); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame)
            report(url);
        return false;
    }

private:
    void report(const QUrl &url)
    {
        if (reported)
            return;
        reported = true;
        opener->reportNewWindow(url);
        deleteLater();
    }

    GuardedPage *const opener;
    bool reported = false;
};

GuardedPage::GuardedPage(const QUrl &startUrl, QObject *parent)
    : QWebEnginePage(parent)
    , origins(startUrl)
{
    connect(this, &QWebEnginePage::urlChanged, this, &GuardedPage::committed);
    connect(this, &QWebEnginePage::loadFinished, this, &GuardedPage::committed);
}

bool GuardedPage::addTrustedOrigin(const QUrl &url)
{
    if (!origins.add(url))
        return false;
    documentTrusted = trustsDocument();
    updateBridge();
    return true;
}

void GuardedPage::watchDropsOn(QWidget *view)
{
    view->installEventFilter(this);
}

bool GuardedPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Frames get no transport from the channel, so they may go where they like.
    if (!isMainFrame)
        return true;
    // The engine navigates to what was dropped right after the drop, if at all.
    const bool dropped = isDropNavigation(url);
    droppedUrls.clear();
    if (dropped)
        return false;
    const bool trusted = origins.trusts(url);
    const bool byHost = isHostNavigation(type);
    if (!byHost && !trusted) {
        // Reported once the engine is done with this request, so that the host may load.
        QMetaObject::invokeMethod(
            this, [this, url] { emit navigationBlocked(url); }, Qt::QueuedConnection);
        return false;
    }
    hostLoadPending = byHost;
    if (!trusted) {
        // Closed before the document exists, so that nothing meant for the old one reaches it.
        untrustedLoadPending = true;
        updateBridge();
    }
    return true;
}

QWebEnginePage *GuardedPage::createWindow(WebWindowType)
{
    return new WindowCatcher(this);
}

void GuardedPage::triggerAction(WebAction action, bool checked)
{
    if (startsHostNavigation(action))
        hostActionPending = true;
    QWebEnginePage::triggerAction(action, checked);
}

bool GuardedPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Drop) {
        const QMimeData *data = static_cast<QDropEvent *>(event)->mimeData();
        droppedUrls = data ? data->urls() : QList<QUrl>();
    }
    return QWebEnginePage::eventFilter(watched, event);
}

// Only the host's loads are typed; a page cannot start one. A server redirect of such a load,
// and the host's own history steps and reloads, are the host's too.
bool GuardedPage::isHostNavigation(NavigationType type)
{
    if (type == NavigationTypeTyped)
        return true;
    if (type == NavigationTypeRedirect && hostLoadPending)
        return true;
    const bool hostAction = hostActionPending;
    hostActionPending = false;
    return hostAction;
}

bool GuardedPage::startsHostNavigation(WebAction action) const
{
    switch (action) {
    case Back:
        return history()->canGoBack();
    case Forward:
        return history()->canGoForward();
    case Reload:
    case ReloadAndBypassCache:
        return true;
    default:
        return false;
    }
}

bool GuardedPage::isDropNavigation(const QUrl &url) const
{
    return droppedUrls.contains(url) ||
           droppedUrls.contains(url.adjusted(QUrl::NormalizePathSegments));
}

void GuardedPage::reportNewWindow(const QUrl &url)
{
    // A drop that the page does not take opens a new window on some engines.
    if (isDropNavigation(url))
        return;
    emit newWindowBlocked(url);
}

// A new document is in the page, or the navigation ended without one.
void GuardedPage::committed()
{
    untrustedLoadPending = false;
    hostLoadPending = false;
    documentTrusted = trustsDocument();
    updateBridge();
}

bool GuardedPage::trustsDocument() const
{
    // The empty document that a page starts with runs no script.
    const QUrl current = url();
    return current.isEmpty() || origins.trusts(current);
}

void GuardedPage::updateBridge()
{
    if (isBridgeOpen() == bridgeOpen)
        return;
    bridgeOpen = isBridgeOpen();
    emit bridgeOpenChanged(bridgeOpen);
}
