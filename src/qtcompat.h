#pragma once

// What differs between Qt 5 and Qt 6 for Korvel's sources, in one place: the rest of the code
// calls these and never tests QT_VERSION itself.

#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>

#include <cstddef>

namespace korvel::qtcompat {

// Qt 6 reports event positions as QPointF and deprecates the integer accessors.
inline QPoint eventPos(const QMouseEvent &event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event.position().toPoint();
#else
    return event.pos();
#endif
}

inline QPoint eventGlobalPos(const QMouseEvent &event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event.globalPosition().toPoint();
#else
    return event.globalPos();
#endif
}

// The longest text, in UTF-8 bytes, that the web channel is known to carry either way. Qt 5 passes
// its messages through a binary JSON document of at most 128 MiB, which keeps long strings as
// UTF-16: a text of 64 Mi characters never arrives, one of 63 Mi does. Qt 6 carries 256 Mi
// characters; half a Gi is the longest string that the page's script engine holds at all.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr std::size_t channelTextLimit = std::size_t(256) << 20;
#else
constexpr std::size_t channelTextLimit = std::size_t(63) << 20;
#endif

// The Origin header of a WebSocket that a file: document opens: Qt 6's engine sends "null", as
// for every opaque origin.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr const char *fileSocketOrigin = "null";
#else
constexpr const char *fileSocketOrigin = "file://";
#endif

} // namespace korvel::qtcompat

// The engine's permission requests, for the sources that use the web engine.
#ifdef QT_WEBENGINECORE_LIB

#include "WebEngineView.h"

#include <QPointer>
#include <QWebEnginePage>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

#include <functional>
#include <optional>
#include <utility>

namespace korvel::qtcompat {

// A request of a frame of the page, by the frame's security origin: "file:///" for every file:
// document.
struct PermissionRequest
{
    QUrl origin;
    WebEngineView::Permission permission;
    // answers the engine; harmless once the request has gone
    std::function<void(bool granted)> answer;
};

using PermissionHandler = std::function<void(const PermissionRequest &request)>;

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

// 6.8 renamed the engine's features and answers each request through an object of its own.
inline std::optional<WebEngineView::Permission>
permissionOf(QWebEnginePermission::PermissionType type)
{
    using Type = QWebEnginePermission::PermissionType;
    using Permission = WebEngineView::Permission;
    switch (type) {
    case Type::Geolocation:
        return Permission::Location;
    case Type::MediaVideoCapture:
        return Permission::Camera;
    case Type::MediaAudioCapture:
        return Permission::Microphone;
    case Type::MediaAudioVideoCapture:
        return Permission::CameraAndMicrophone;
    case Type::DesktopVideoCapture:
        return Permission::ScreenCapture;
    case Type::DesktopAudioVideoCapture:
        return Permission::ScreenAndAudioCapture;
    case Type::Notifications:
        return Permission::Notifications;
    case Type::MouseLock:
        return Permission::PointerLock;
    default:
        return std::nullopt;
    }
}

// Calls \a handler for each request of \a page that Korvel knows; refuses the others.
inline void onPermissionRequests(QWebEnginePage *page, const PermissionHandler &handler)
{
    QObject::connect(page, &QWebEnginePage::permissionRequested, page,
                     [handler](QWebEnginePermission request) {
                         const auto permission = permissionOf(request.permissionType());
                         if (!permission) {
                             request.deny();
                             return;
                         }
                         handler({request.origin(), *permission, [request](bool granted) mutable {
                                      granted ? request.grant() : request.deny();
                                  }});
                     });
}

// 6.8 tells of no request that its page gave up.
inline void onPermissionRequestsCancelled(QWebEnginePage *, const PermissionHandler &) {}

#else

inline std::optional<WebEngineView::Permission> permissionOf(QWebEnginePage::Feature feature)
{
    using Permission = WebEngineView::Permission;
    switch (feature) {
    case QWebEnginePage::Geolocation:
        return Permission::Location;
    case QWebEnginePage::MediaVideoCapture:
        return Permission::Camera;
    case QWebEnginePage::MediaAudioCapture:
        return Permission::Microphone;
    case QWebEnginePage::MediaAudioVideoCapture:
        return Permission::CameraAndMicrophone;
    case QWebEnginePage::DesktopVideoCapture:
        return Permission::ScreenCapture;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return Permission::ScreenAndAudioCapture;
    case QWebEnginePage::Notifications:
        return Permission::Notifications;
    case QWebEnginePage::MouseLock:
        return Permission::PointerLock;
    }
    return std::nullopt;
}

inline PermissionRequest permissionRequest(QWebEnginePage *page, const QUrl &origin,
                                           QWebEnginePage::Feature feature,
                                           WebEngineView::Permission permission)
{
    return {origin, permission, [page = QPointer<QWebEnginePage>(page), origin, feature](bool on) {
                if (page)
                    page->setFeaturePermission(origin, feature,
                                               on ? QWebEnginePage::PermissionGrantedByUser
                                                  : QWebEnginePage::PermissionDeniedByUser);
            }};
}

// Calls \a handler for each request of \a page that Korvel knows; refuses the others.
inline void onPermissionRequests(QWebEnginePage *page, const PermissionHandler &handler)
{
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, handler](const QUrl &origin, QWebEnginePage::Feature feature) {
                         const auto permission = permissionOf(feature);
                         if (!permission) {
                             page->setFeaturePermission(origin, feature,
                                                        QWebEnginePage::PermissionDeniedByUser);
                             return;
                         }
                         handler(permissionRequest(page, origin, feature, *permission));
                     });
}

// Calls \a handler for each request that \a page gave up before it was answered.
inline void onPermissionRequestsCancelled(QWebEnginePage *page, const PermissionHandler &handler)
{
    QObject::connect(page, &QWebEnginePage::featurePermissionRequestCanceled, page,
                     [page, handler](const QUrl &origin, QWebEnginePage::Feature feature) {
                         if (const auto permission = permissionOf(feature))
                             handler(permissionRequest(page, origin, feature, *permission));
                     });
}

#endif

} // namespace korvel::qtcompat

#endif
