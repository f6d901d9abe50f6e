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
