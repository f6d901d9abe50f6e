#pragma once

// The view's page. It keeps the page from taking the view to documents of origins that the
// host does not trust, keeps untrusted local files out of its frames, keeps new windows closed,
// keeps drops from navigating, says whether the document in the view may reach the bridge and
// which of its modules, and tells when that document has gone.

#include "documentmarker.h"
#include "moduleaccess.h"
#include "trustedorigins.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <memory>

class QWidget;

class GuardedPage : public QWebEnginePage
{
    Q_OBJECT

public:
    // Trusts the origin of \a startUrl.
    GuardedPage(const QUrl &startUrl, QObject *parent);

    // Trusts the origin of \a url as well; false when it has none (TrustedOrigins::add).
    bool addTrustedOrigin(const QUrl &url);

    const TrustedOrigins &trustedOrigins() const { return origins; }

    // Limits the documents of \a origin, which must be trusted, to \a modules; false, changing
    // nothing, when it is not.
    bool setAllowedModules(const QUrl &origin, const QStringList &modules);

    // Lets the documents of \a origin reach every module again.
    void clearAllowedModules(const QUrl &origin);

    QMap<QString, QStringList> allowedModules() const { return access.rules(); }

    // The rule of the document in the page; null when it reaches every module.
    std::shared_ptr<const korvel::view::ModuleRule> documentRule() const { return rule; }

    // true while the document in the page is trusted and no navigation to an untrusted one is
    // under way: only then may the page's requests reach modules and pushes reach the page.
    bool isBridgeOpen() const { return documentTrusted && !untrustedLoadPending; }

    // Watches the drops on \a view, whose page this is, so that they navigate nothing.
    void watchDropsOn(QWidget *view);

signals:
    // The page tried to take the view to \a url, of an untrusted origin, and stayed.
    void navigationBlocked(const QUrl &url);
    // The page asked for a new window showing \a url (empty when it named none); none opened.
    void newWindowBlocked(const QUrl &url);
    // isBridgeOpen() changed to \a open.
    void bridgeOpenChanged(bool open);
    // documentRule() changed: another document began, or the host changed the rules.
    void documentRuleChanged();
    // The document in the page has gone: a new one has begun, or the renderer process ended.
    void documentEnded();
    // A navigation of the main frame ended without replacing its document (it was stopped, it
    // failed, it was a download or an empty answer): the document that was there is still there.
    void documentStayed();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void triggerAction(WebAction action, bool checked = false) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;

private:
    bool acceptFrameNavigation(const QUrl &url);
    void reportBlocked(const QUrl &url);
    bool isHostNavigation(const QUrl &url, NavigationType type);
    bool isDropNavigation(const QUrl &url) const;
    void reportNewWindow(const QUrl &url);
    void committed();
    void documentBegan(const QUrl &document);
    void settle(const QUrl &document);
    void loadEnded();
    void returnFromBlank(const QUrl &blank);
    bool trustsDocumentAt(const QUrl &document) const;
    void updateBridge();
    void updateDocumentRule();

    TrustedOrigins origins;
    korvel::view::ModuleAccess access;
    // the document that the page settled on last, and the rule that it is held to
    QUrl settledDocument;
    std::shared_ptr<const korvel::view::ModuleRule> rule;
    // the URLs of the last drop on the view, which the engine navigates to when the page does
    // not take the drop itself
    QList<QUrl> droppedUrls;
    // the document in the page is trusted; true for the empty document a page starts with
    bool documentTrusted = true;
    // a navigation to an untrusted document has been let through and has not yet committed
    bool untrustedLoadPending = false;
    // a load or history step that the host asked for, to another URL, has not yet committed, so
    // its redirects are the host's too
    bool hostLoadPending = false;
    // where the history step that the host asked for goes, until its navigation is seen
    QUrl hostHistoryTarget;
    bool bridgeOpen = true;
    // the trusted document that the page showed last, to return to from an empty one
    QUrl lastTrustedUrl;
    // a new document has begun since the main frame's navigation started
    bool newDocument = false;
    DocumentMarker marker;

    friend class WindowCatcher;
};
