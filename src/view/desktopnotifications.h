#pragma once

// Shows the notifications of a profile's pages through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), without waiting for it, and passes its
// clicks and closes back to the pages. A profile has one presenter for all its pages, and a
// notification names only its origin: it is shown when a view of the profile whose document is
// of that origin allows it, and dropped otherwise.

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class PermissionGate;
class QWebEngineNotification;
class QWebEngineProfile;

class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    // The presenter of \a profile, a child of it, made and installed at the first call.
    static DesktopNotifications *of(QWebEngineProfile *profile);

    // Lets \a gate decide for the notifications of its page's document, while it lives.
    void watch(PermissionGate *gate);

private slots:
    void actionInvoked(uint id, const QString &action);
    void closedByService(uint id, uint reason);

private:
    explicit DesktopNotifications(QWebEngineProfile *profile);

    void present(std::shared_ptr<QWebEngineNotification> notification);
    bool isAllowed(const QWebEngineNotification &notification) const;
    uint replacedId(const QWebEngineNotification &notification) const;
    void shown(uint id, uint replaced, std::shared_ptr<QWebEngineNotification> notification);
    void closedByPage(const QWebEngineNotification *notification);

    QList<QPointer<PermissionGate>> gates;
    // the notifications on the desktop, by the service's ids
    std::map<uint, std::shared_ptr<QWebEngineNotification>> onDesktop;
};
