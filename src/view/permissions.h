#pragma once

// Answers the permission requests of a view's page at once, by the host's policy for the
// trusted origin of the document in the page: refused (the default), granted, or asked of the
// host and answered later. Documents of untrusted origins and frames of another origin than
// their document's are always refused. It also keeps the engine's full-screen and screen
// capture support off where the document may not use them, since the engine answers such
// requests slowly or not at all once they are made, and decides which notifications the
// desktop shows.

#include "WebEngineView.h"
#include "fullscreenwindow.h"
#include "qtcompat.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class GuardedPage;
class QWebEngineFullScreenRequest;

class PermissionGate : public QObject
{
    Q_OBJECT

public:
    using Permission = WebEngineView::Permission;
    using Policy = WebEngineView::PermissionPolicy;

    // Answers the requests of \a page, shown in \a view, which shows its window full screen
    // for the page. \a fullScreenChanged is told when it does so or stops; a child of \a page.
    PermissionGate(GuardedPage *page, QWidget *view, std::function<void(bool)> fullScreenChanged);

    // false, changing nothing, when \a origin is not of a trusted origin
    bool setPolicy(const QUrl &origin, Permission permission, Policy policy);
    Policy policy(const QUrl &origin, Permission permission) const;

    // Answers the requests asked of the host for \a permission of \a origin's origin.
    void answer(const QUrl &origin, Permission permission, bool granted);

    // true when the document in the page is of \a origin's origin and may show notifications
    bool allowsNotificationsOf(const QUrl &origin) const;

signals:
    // the host is asked to answer the request for \a permission of the trusted \a origin
    void asked(const QUrl &origin, WebEngineView::Permission permission);

private:
    struct Unanswered
    {
        QUrl origin;
        Permission permission;
        // the origin that the engine named, which it may ask for again before an answer
        QUrl requester;
        std::function<void(bool granted)> answer;
    };

    std::optional<QUrl> documentOrigin() const;
    std::optional<QUrl> originOfRequester(const QUrl &requester) const;
    Policy policyOfDocument(Permission permission) const;
    void decide(const QUrl &requester, Permission permission,
                const std::function<void(bool granted)> &answer);
    void forget(const QUrl &requester, Permission permission);
    void requestFullScreen(QWebEngineFullScreenRequest request);
    void denyUnanswered();
    void updateSettings();

    GuardedPage *const page;
    FullScreenWindow fullScreen;
    std::map<std::pair<QUrl, Permission>, Policy> policies;
    std::vector<Unanswered> unanswered;
    // the trusted origins whose notifications the host allowed when asked
    QSet<QUrl> notificationsGranted;
};
