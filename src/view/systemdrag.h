#pragma once

#include "WebEngineView.h"

class QWidget;

namespace korvel::view {

// Hands the drag at hand to the window system: a move for the zone None, a resize of the zone's
// edges otherwise. The window system then follows the pointer itself, with its own snapping and
// tiling, until the button is released; on Wayland it is the only one that can place a window.
// Returns false where it cannot take the drag (no window manager, a platform without it, a
// window not shown yet): the caller then moves or resizes the window itself.
bool handDragToWindowSystem(QWidget *window, WebEngineView::ShapeType zone);

} // namespace korvel::view
