#include "systemdrag.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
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

// The window system keeps the release of a drag that it has taken. Without one of their own, the
// widget that had the press and the page in it would take every later move for a drag of theirs.
void releaseAfterHandOver(QWindow *window)
{
    const QPoint global = QCursor::pos();
    QCoreApplication::postEvent(
        window, new QMouseEvent(QEvent::MouseButtonRelease, window->mapFromGlobal(global), global,
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

} // namespace

bool handDragToWindowSystem(QWidget *window, WebEngineView::ShapeType zone)
{
    QWindow *handle = window->windowHandle();
    if (!handle)
        return false;
    const Qt::Edges edges = zoneEdges(zone);
    if (!(edges ? handle->startSystemResize(edges) : handle->startSystemMove()))
        return false;
    releaseAfterHandOver(handle);
    return true;
}

} // namespace korvel::view
