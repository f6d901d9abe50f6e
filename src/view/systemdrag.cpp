#include "systemdrag.h"

#include <QWidget>
#include <QWindow>

namespace korvel::view {

namespace {

Qt::Edges zoneEdges(WebEngineView::ShapeType zone)
{
    switch (zone) {
    case WebEngineView::Left:
        return Qt::LeftEdge;
    case WebEngineView::Right:
        return Qt::RightEdge;
    case WebEngineView::Top:
        return Qt::TopEdge;
    case WebEngineView::Bottom:
        return Qt::BottomEdge;
    case WebEngineView::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case WebEngineView::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case WebEngineView::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case WebEngineView::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case WebEngineView::None:
        break;
    }
    return Qt::Edges();
}

} // namespace

bool handDragToWindowSystem(QWidget *window, WebEngineView::ShapeType zone)
{
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    const Qt::Edges edges = zoneEdges(zone);
    return edges ? handle->startSystemResize(edges) : handle->startSystemMove();
}

} // namespace korvel::view
