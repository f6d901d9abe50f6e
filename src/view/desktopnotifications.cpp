/*
 * Carries each page notification through one round trip to the session bus: the profile hands it
 * over, a check of the gates and of the number on the desktop lets it pass, and a Notify call goes
 * out whose reply brings the service's id. Only then is it stored in onDesktop, the map from ids
 * to notifications that the later steps share. Clicks and closes from the service look their
 * notification up there by id, and a close from the page finds its id there by pointer. Whichever
 * side closes first removes the entry before it tells the other, so a close is not echoed back.
 */
#include "desktopnotifications.h"

#include "permissions.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWebEngineNotification>
#include <QWebEngineProfile>

#include <algorithm>
#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// the action that a click on the notification itself invokes
const QString clickAction = QStringLiteral("default");

// What the pages of a profile may put on the desktop at most.
constexpr std::size_t maxOnDesktop = 32;
constexpr int maxTitleLength = 256;
constexpr int maxBodyLength = 4096;

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

DesktopNotifications *DesktopNotifications::of(QWebEngineProfile *profile)
{
    // The presenter is the profile's direct child, so this search finds an earlier one without a
    // registry.
    if (auto *presenter =
            profile->findChild<DesktopNotifications *>(QString(), Qt::FindDirectChildrenOnly))
        return presenter;
    return new DesktopNotifications(profile);
}

DesktopNotifications::DesktopNotifications(QWebEngineProfile *profile)
    : QObject(profile)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(closedByService(uint, uint)));
    // Ownership becomes shared because both the pending reply's lambda and, later, the map hold
    // the notification.
    profile->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> shown) {
        present(std::shared_ptr<QWebEngineNotification>(std::move(shown)));
    });
}

void DesktopNotifications::watch(PermissionGate *gate)
{
    // Gates that were destroyed have left null pointers, cleared here so that the list does not
    // keep growing.
    gates.removeAll(nullptr);
    gates.append(gate);
}

// Dropped, the notification never shows on the page's side either.
void DesktopNotifications::present(std::shared_ptr<QWebEngineNotification> notification)
{
    if (!isAllowed(*notification) || onDesktop.size() >= maxOnDesktop)
        return;
    const uint replaced = replacedId(*notification);
    // Notify takes its arguments by position and type; the final -1 leaves the expiry to the
    // service. The body is cut before it is escaped, so the cut cannot split an entity: 4096
    // ampersands go out as 20480 characters.
    QDBusMessage call = serviceCall(QStringLiteral("Notify"));
    // The body may hold the service's markup; the page's text is only text.
    call << QCoreApplication::applicationName() << replaced << QString()
         << notification->title().left(maxTitleLength)
         << notification->message().left(maxBodyLength).toHtmlEscaped()
         << QStringList{clickAction, QString()} << QVariantMap() << -1;
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, replaced, notification] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                // On an error nothing is stored, and the notification goes with the lambda that
                // holds it.
                if (!reply.isError())
                    shown(reply.value(), replaced, notification);
            });
}

bool DesktopNotifications::isAllowed(const QWebEngineNotification &notification) const
{
    // One live gate that agrees is enough; with no gates the result is false.
    return std::any_of(gates.begin(), gates.end(), [&](const QPointer<PermissionGate> &gate) {
        return gate && gate->allowsNotificationsOf(notification.origin());
    });
}

// The id of the notification on the desktop that \a notification replaces (one of its origin
// with its tag); 0, which replaces nothing, when there is none.
uint DesktopNotifications::replacedId(const QWebEngineNotification &notification) const
{
    const auto found = std::find_if(onDesktop.begin(), onDesktop.end(), [&](const auto &entry) {
        return entry.second->matches(&notification);
    });
    return found == onDesktop.end() ? 0 : found->first;
}

void DesktopNotifications::shown(uint id, uint replaced,
                                 std::shared_ptr<QWebEngineNotification> notification)
{
    // Erased before the insertion, since the service may reuse the id: replacing 7 with reply 7
    // empties and refills the entry, while reply 9 leaves only 9.
    onDesktop.erase(replaced);
    QWebEngineNotification *const page = notification.get();
    onDesktop[id] = std::move(notification);
    // The lambda takes the raw pointer, as a shared one would let the notification keep itself
    // alive through its own connection.
    connect(page, &QWebEngineNotification::closed, this, [this, page] { closedByPage(page); });
    page->show();
}

void DesktopNotifications::closedByPage(const QWebEngineNotification *notification)
{
    const auto found = std::find_if(onDesktop.begin(), onDesktop.end(), [&](const auto &entry) {
        return entry.second.get() == notification;
    });
    if (found == onDesktop.end())
        return;
    QDBusMessage call = serviceCall(QStringLiteral("CloseNotification"));
    call << found->first;
    onDesktop.erase(found);
    QDBusConnection::sessionBus().send(call);
}

void DesktopNotifications::actionInvoked(uint id, const QString &action)
{
    // An id not in the map, such as another application's, is ignored.
    const auto found = onDesktop.find(id);
    if (action == clickAction && found != onDesktop.end())
        found->second->click();
}

void DesktopNotifications::closedByService(uint id, uint)
{
    const auto found = onDesktop.find(id);
    if (found == onDesktop.end())
        return;
    // Moved out of the map first, so that the notification outlives its entry until close()
    // returns.
    const std::shared_ptr<QWebEngineNotification> notification = std::move(found->second);
    onDesktop.erase(found);
    notification->close();
}
