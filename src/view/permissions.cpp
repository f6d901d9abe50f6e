#include "permissions.h"

#include "desktopnotifications.h"
#include "guardedpage.h"

#include <QWebEngineFullScreenRequest>
#include <QWebEngineSettings>

#include <algorithm>

using korvel::qtcompat::PermissionRequest;

namespace {

// The engine names every file: document's origin "file:///" (and, on Qt 5, a full-screen
// request the document's URL).
bool isFileRoot(const QUrl &url)
{
    return url.scheme() == QLatin1String("file") && url.host().isEmpty() &&
           (url.path().isEmpty() || url.path() == QLatin1String("/"));
}

} // namespace

PermissionGate::PermissionGate(GuardedPage *page, QWidget *view,
                               std::function<void(bool)> fullScreenChanged)
    : QObject(page)
    , page(page)
    , fullScreen(view, std::move(fullScreenChanged),
                 [engine = static_cast<QWebEnginePage *>(page)] {
                     engine->triggerAction(QWebEnginePage::ExitFullScreen);
                 })
{
    korvel::qtcompat::onPermissionRequests(page, [this](const PermissionRequest &request) {
        decide(request.origin, request.permission, request.answer);
    });
    korvel::qtcompat::onPermissionRequestsCancelled(page, [this](const PermissionRequest &request) {
        forget(request.origin, request.permission);
    });
    connect(page, &QWebEnginePage::fullScreenRequested, this, &PermissionGate::requestFullScreen);
    connect(page, &QWebEnginePage::urlChanged, this, &PermissionGate::updateSettings);
    connect(page, &GuardedPage::documentEnded, this, &PermissionGate::denyUnanswered);
    connect(page, &GuardedPage::documentEnded, this, &PermissionGate::updateSettings);
    DesktopNotifications::of(page->profile())->watch(this);
    updateSettings();
}

bool PermissionGate::setPolicy(const QUrl &origin, Permission permission, Policy policy)
{
    const QUrl trusted = page->trustedOrigins().originFor(origin);
    if (trusted.isEmpty())
        return false;
    if (policy == Policy::Deny)
        policies.erase({trusted, permission});
    else
        policies[{trusted, permission}] = policy;
    if (permission == Permission::Notifications)
        notificationsGranted.remove(trusted);
    updateSettings();
    return true;
}

PermissionGate::Policy PermissionGate::policy(const QUrl &origin, Permission permission) const
{
    const auto found = policies.find({page->trustedOrigins().originFor(origin), permission});
    return found == policies.end() ? Policy::Deny : found->second;
}

void PermissionGate::answer(const QUrl &origin, Permission permission, bool granted)
{
    const QUrl trusted = page->trustedOrigins().originFor(origin);
    if (trusted.isEmpty())
        return;
    std::vector<Unanswered> answered;
    const auto asked = [&](const Unanswered &request) {
        return request.origin == trusted && request.permission == permission;
    };
    std::copy_if(unanswered.begin(), unanswered.end(), std::back_inserter(answered), asked);
    unanswered.erase(std::remove_if(unanswered.begin(), unanswered.end(), asked), unanswered.end());
    if (granted && permission == Permission::Notifications && !answered.empty())
        notificationsGranted.insert(trusted);
    for (const Unanswered &request : answered)
        request.answer(granted);
}

bool PermissionGate::allowsNotificationsOf(const QUrl &origin) const
{
    const std::optional<QUrl> trusted = originOfRequester(origin);
    if (!trusted)
        return false;
    const Policy notifications = policy(*trusted, Permission::Notifications);
    return notifications == Policy::Allow ||
           (notifications == Policy::Ask && notificationsGranted.contains(*trusted));
}

// The trusted origin of the document in the page; none for an untrusted document.
std::optional<QUrl> PermissionGate::documentOrigin() const
{
    const QUrl trusted = page->trustedOrigins().originFor(page->url());
    return trusted.isEmpty() ? std::nullopt : std::optional<QUrl>(trusted);
}

// The trusted origin whose policies a request of a frame of \a requester follows: the
// document's, when the frame is of the document's origin; none otherwise.
std::optional<QUrl> PermissionGate::originOfRequester(const QUrl &requester) const
{
    const std::optional<QUrl> document = documentOrigin();
    if (!document)
        return std::nullopt;
    const bool fileDocument = page->url().scheme() == QLatin1String("file");
    if (isFileRoot(requester))
        return fileDocument ? document : std::nullopt;
    if (page->trustedOrigins().originFor(requester) != *document)
        return std::nullopt;
    return document;
}

PermissionGate::Policy PermissionGate::policyOfDocument(Permission permission) const
{
    const std::optional<QUrl> document = documentOrigin();
    return document ? policy(*document, permission) : Policy::Deny;
}

void PermissionGate::decide(const QUrl &requester, Permission permission,
                            const std::function<void(bool granted)> &answer)
{
    const std::optional<QUrl> origin = originOfRequester(requester);
    const Policy decision = origin ? policy(*origin, permission) : Policy::Deny;
    if (decision != Policy::Ask) {
        answer(decision == Policy::Allow);
        return;
    }
    // The engine asks again for what it still waits for: the host is asked once.
    const bool known = std::any_of(unanswered.begin(), unanswered.end(), [&](const auto &request) {
        return request.requester == requester && request.permission == permission;
    });
    unanswered.push_back({*origin, permission, requester, answer});
    if (!known)
        emit asked(*origin, permission);
}

void PermissionGate::forget(const QUrl &requester, Permission permission)
{
    unanswered.erase(std::remove_if(unanswered.begin(), unanswered.end(),
                                    [&](const Unanswered &request) {
                                        return request.requester == requester &&
                                               request.permission == permission;
                                    }),
                     unanswered.end());
}

void PermissionGate::requestFullScreen(QWebEngineFullScreenRequest request)
{
    if (!request.toggleOn()) {
        request.accept();
        fullScreen.leave();
        return;
    }
    decide(request.origin(), Permission::Fullscreen, [this, request](bool granted) mutable {
        if (!granted) {
            request.reject();
            return;
        }
        request.accept();
        fullScreen.enter();
    });
}

// The document has gone: its requests are refused, and so are the engine's requests that are
// still held for it, which would hold the engine's later ones.
void PermissionGate::denyUnanswered()
{
    for (const Unanswered &request : std::exchange(unanswered, {}))
        request.answer(false);
}

// The engine refuses requests for full screen and for screen capture by itself while these are
// off, at once and without asking; it answers such requests slowly or never when refused later.
void PermissionGate::updateSettings()
{
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled,
                           policyOfDocument(Permission::Fullscreen) != Policy::Deny);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled,
                           policyOfDocument(Permission::ScreenCapture) != Policy::Deny ||
                               policyOfDocument(Permission::ScreenAndAudioCapture) != Policy::Deny);
}
