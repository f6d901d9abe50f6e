#pragma once

#include "WebEngineView.h"

class QEvent;
class QPoint;
class QRect;
class QWidget;

namespace korvel::view {

// The chrome of a view's host window: the edge zones under the pointer and their cursors, and
// moving, resizing and maximizing the host window by the mouse. It keeps no state of its own:
// it works on the view's drag fields, so a chrome made for each event carries on the view's drag.
class FramelessChrome
{
public:
    explicit FramelessChrome(WebEngineView &view);

    // Watches the view's content widget; with \a frameless true also the page's render child,
    // and makes the host window frameless and translucent. The view must have a host window.
    void install(bool frameless);

    // Moves, resizes or maximizes the host window on \a event, a mouse event of a watched widget.
    void follow(const QEvent &event);

private:
    WebEngineView::ShapeType cursorType() const;
    void updateCursorPos(const QPoint &point, const QRect &rect);
    void updateCursorStyle(const QPoint &point, QWidget *widget);
    bool dragTakenByWindowSystem();

    WebEngineView &view;
};

} // namespace korvel::view
