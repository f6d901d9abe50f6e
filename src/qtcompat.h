#pragma once

// What differs between Qt 5 and Qt 6 for Korvel's sources, in one place: the rest of the code
// calls these and never tests QT_VERSION itself.

#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>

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

} // namespace korvel::qtcompat
