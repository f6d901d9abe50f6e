#include "guardedpage.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWebEngineHistory>
#include <QWebEngineScriptCollection>
#include <QWidget>

#include <utility>

namespace {

bool isSameAddress(const QUrl &a, const QUrl &b)
{
    const auto options = QUrl::RemoveFragment | QUrl::NormalizePathSegments;
    return a.adjusted(options) == b.adjusted(options);
}

} // namespace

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
    scripts().insert(marker.script());
    connect(this, &QWebEnginePage::urlChanged, this, &GuardedPage::committed);
    connect(this, &QWebEnginePage::loadStarted, this, [this] { newDocument = false; });
    connect(this, &QWebEnginePage::loadFinished, this, &GuardedPage::loadEnded);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &GuardedPage::documentEnded);
}

bool GuardedPage::addTrustedOrigin(const QUrl &url)
{
    if (!origins.add(url))
        return false;
    documentTrusted = trustsDocumentAt(this->url());
    updateBridge();
    // a folder inside the document's trusted folder brings its own rule
    updateDocumentRule();
    return true;
}

bool GuardedPage::setAllowedModules(const QUrl &origin, const QStringList &modules)
{
    const QUrl trusted = origins.originNamedBy(origin);
    if (!trusted.isValid())
        return false;
    access.set(trusted.toString(), modules);
    updateDocumentRule();
    return true;
}

void GuardedPage::clearAllowedModules(const QUrl &origin)
{
    const QUrl trusted = origins.originNamedBy(origin);
    if (!trusted.isValid())
        return;
    access.clear(trusted.toString());
    updateDocumentRule();
}

void GuardedPage::watchDropsOn(QWidget *view)
{
    view->installEventFilter(this);
}

bool GuardedPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return acceptFrameNavigation(url);
    // The engine navigates to what was dropped right after the drop, if at all.
    const bool dropped = isDropNavigation(url);
    droppedUrls.clear();
    if (dropped)
        return false;
    const bool trusted = origins.trusts(url);
    const bool byHost = isHostNavigation(url, type);
    if (!byHost && !trusted) {
        reportBlocked(url);
        return false;
    }
    // Only a load that changes the URL ends with a new URL, and so is known to have committed;
    // without that, a script of the new document could pass for a redirect of the load.
    hostLoadPending = byHost && url != this->url();
    if (!trusted) {
        // Closed before the document exists, so that nothing meant for the old one reaches it.
        untrustedLoadPending = true;
        updateBridge();
    }
    return true;
}

// Frames get no transport from the channel, so a frame of another origin cannot reach the bridge.
// The engine gives every file: document one origin, though: an untrusted file in a frame could
// script its trusted parent, so it never gets in.
bool GuardedPage::acceptFrameNavigation(const QUrl &url)
{
    if (url.scheme() != QLatin1String("file") || origins.trusts(url))
        return true;
    reportBlocked(url);
    return false;
}

void GuardedPage::reportBlocked(const QUrl &url)
{
    // Reported once the engine is done with the navigation, so that the host may load.
    QMetaObject::invokeMethod(
        this, [this, url] { emit navigationBlocked(url); }, Qt::QueuedConnection);
}

QWebEnginePage *GuardedPage::createWindow(WebWindowType)
{
    return new WindowCatcher(this);
}

void GuardedPage::triggerAction(WebAction action, bool checked)
{
    if (action == Back && history()->canGoBack())
        hostHistoryTarget = history()->backItem().url();
    else if (action == Forward && history()->canGoForward())
        hostHistoryTarget = history()->forwardItem().url();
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

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString &message, int lineNumber,
                                           const QString &sourceID)
{
    if (const std::optional<QUrl> document = marker.documentUrl(message))
        documentBegan(*document);
    else
        QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

// Only the host's loads are typed; a page cannot start one. A server redirect of such a load
// and the host's own history steps are the host's too. Going to the URL of the document in the
// page, as a reload does, takes the view nowhere else.
bool GuardedPage::isHostNavigation(const QUrl &url, NavigationType type)
{
    if (type == NavigationTypeTyped || url == this->url())
        return true;
    if (type == NavigationTypeRedirect && hostLoadPending)
        return true;
    if (hostHistoryTarget.isEmpty() || !isSameAddress(url, hostHistoryTarget))
        return false;
    hostHistoryTarget.clear();
    return true;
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

// The URL of the page changed, or its navigation ended, with or without a new document.
void GuardedPage::committed()
{
    settle(url());
}

// The marker of a new document: it comes before anything that the document sends, also when the
// URL stays the same or before the engine has told the page its new URL.
void GuardedPage::documentBegan(const QUrl &document)
{
    newDocument = true;
    emit documentEnded();
    settle(document);
}

// \a document is in the page: no navigation is under way any more.
void GuardedPage::settle(const QUrl &document)
{
    untrustedLoadPending = false;
    hostLoadPending = false;
    hostHistoryTarget.clear();
    documentTrusted = trustsDocumentAt(document);
    updateBridge();
    settledDocument = document;
    updateDocumentRule();
    if (documentTrusted && !document.isEmpty())
        lastTrustedUrl = document;
    else if (document.scheme() == QLatin1String("about") && !lastTrustedUrl.isEmpty())
        returnFromBlank(document);
}

void GuardedPage::loadEnded()
{
    committed();
    if (!newDocument)
        emit documentStayed();
}

// The engine asks nobody before it shows an about: document in the main frame, whoever asked for
// it: a script can take the trusted page away that way. The page goes back to where it was.
void GuardedPage::returnFromBlank(const QUrl &blank)
{
    const QUrl trusted = std::exchange(lastTrustedUrl, QUrl());
    QMetaObject::invokeMethod(
        this,
        [this, blank, trusted] {
            emit navigationBlocked(blank);
            load(trusted);
        },
        Qt::QueuedConnection);
}

bool GuardedPage::trustsDocumentAt(const QUrl &document) const
{
    // The empty document that a page starts with runs no script.
    return document.isEmpty() || origins.trusts(document);
}

void GuardedPage::updateBridge()
{
    if (isBridgeOpen() == bridgeOpen)
        return;
    bridgeOpen = isBridgeOpen();
    emit bridgeOpenChanged(bridgeOpen);
}

// Before the document can send anything, and as soon as the host changes the rules.
void GuardedPage::updateDocumentRule()
{
    const QUrl origin = origins.originOfDocument(settledDocument);
    auto documentRule = origin.isValid() ? access.ruleFor(origin.toString()) : nullptr;
    if (documentRule == rule)
        return;
    rule = std::move(documentRule);
    emit documentRuleChanged();
}
