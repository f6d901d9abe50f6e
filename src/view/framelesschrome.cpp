#include "framelesschrome.h"

#include "qtcompat.h"
#include "systemdrag.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>

using korvel::qtcompat::eventGlobalPos;
using korvel::qtcompat::eventPos;

namespace korvel::view {

namespace {

// The web engine draws the page in a child widget of its own, which receives the mouse input
// over the page and takes the view's focus. Its class differs between Qt versions (Qt 6's has
// no meta-object of its own), but it is always the view's focus proxy.
QWidget *renderChild(const QWidget &view)
{
    QWidget *proxy = view.focusProxy();
    return proxy && proxy->parentWidget() == &view ? proxy : nullptr;
}

bool isChildChange(QEvent::Type type)
{
    return type == QEvent::ChildAdded || type == QEvent::ChildRemoved;
}

// Keeps the view filtering the page's render child. The web engine replaces that child on some
// navigations (to a page served by another renderer process, after a renderer crash), and the
// window would otherwise stop moving and resizing over the page.
class RenderChildWatcher : public QObject
{
public:
    explicit RenderChildWatcher(WebEngineView *view)
        : QObject(view)
        , view(view)
    {
        watchRenderChild();
        view->installEventFilter(this);
    }

protected:
    // The engine makes a new render child its focus proxy only after adding it to the view, on
    // Qt 5 once the old one is gone: look again once the event at hand has been handled.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object == view && isChildChange(event->type()))
            QMetaObject::invokeMethod(this, &RenderChildWatcher::watchRenderChild,
                                      Qt::QueuedConnection);
        return false;
    }

private:
    void watchRenderChild()
    {
        QWidget *child = renderChild(*view);
        if (!child || child == watched)
            return;
        watched = child;
        child->installEventFilter(view);
    }

    WebEngineView *view;
    QPointer<QWidget> watched;
};

Qt::CursorShape cursorShape(WebEngineView::ShapeType zone)
{
    switch (zone) {
    case WebEngineView::TopLeft:
    case WebEngineView::BottomRight:
        return Qt::SizeFDiagCursor;
    case WebEngineView::TopRight:
    case WebEngineView::BottomLeft:
        return Qt::SizeBDiagCursor;
    case WebEngineView::Left:
    case WebEngineView::Right:
        return Qt::SizeHorCursor;
    case WebEngineView::Top:
    case WebEngineView::Bottom:
        return Qt::SizeVerCursor;
    case WebEngineView::None:
        break;
    }
    return Qt::ArrowCursor;
}

// The geometry that dragging the edges of \a zone to \a cursor gives; a null rectangle when
// the edges would cross. An axis that would fall below \a minimum keeps its old size.
QRect resizedGeometry(const QRect &geometry, WebEngineView::ShapeType zone, const QPoint &cursor,
                      const QSize &minimum)
{
    using Zone = WebEngineView::ShapeType;
    const bool movesLeft = zone == Zone::Left || zone == Zone::TopLeft || zone == Zone::BottomLeft;
    const bool movesRight =
        zone == Zone::Right || zone == Zone::TopRight || zone == Zone::BottomRight;
    const bool movesTop = zone == Zone::Top || zone == Zone::TopLeft || zone == Zone::TopRight;
    const bool movesBottom =
        zone == Zone::Bottom || zone == Zone::BottomLeft || zone == Zone::BottomRight;
    const int left = movesLeft ? cursor.x() : geometry.left();
    const int right = movesRight ? cursor.x() : geometry.right();
    const int top = movesTop ? cursor.y() : geometry.top();
    const int bottom = movesBottom ? cursor.y() : geometry.bottom();
    QRect resized(QPoint(left, top), QPoint(right, bottom));
    if (!resized.isValid())
        return QRect();
    if (resized.width() < minimum.width()) {
        if (left == geometry.left())
            resized.setRight(geometry.right());
        else
            resized.setLeft(geometry.left());
    }
    if (resized.height() < minimum.height()) {
        if (top == geometry.top())
            resized.setBottom(geometry.bottom());
        else
            resized.setTop(geometry.top());
    }
    return resized;
}

} // namespace

FramelessChrome::FramelessChrome(WebEngineView &view)
    : view(view)
{}

void FramelessChrome::install(bool frameless)
{
    view.contentWidget->setMouseTracking(true);
    view.contentWidget->installEventFilter(&view);
    if (!frameless)
        return;

    new RenderChildWatcher(&view);
    if (view.hostWindow->inherits("QDialog"))
        view.hostWindow->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    else
        view.hostWindow->setWindowFlags(view.windowFlags() | Qt::FramelessWindowHint);
    view.hostWindow->setAttribute(Qt::WA_TranslucentBackground, true);
}

WebEngineView::ShapeType FramelessChrome::cursorType() const
{
    return view.shapeType;
}

void FramelessChrome::updateCursorPos(const QPoint &point, const QRect &rect)
{
    using Zone = WebEngineView::ShapeType;
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height(), m = view.margin;
    const bool left = x - m <= point.x() && point.x() <= x + m;
    const bool right = x + w - m <= point.x() && point.x() <= x + w + m;
    const bool top = y - m <= point.y() && point.y() <= y + m;
    const bool bottom = y + h - m <= point.y() && point.y() <= y + h + m;
    Zone &shapeType = view.shapeType;
    if (top && left)
        shapeType = Zone::TopLeft;
    else if (bottom && left)
        shapeType = Zone::BottomLeft;
    else if (top && right)
        shapeType = Zone::TopRight;
    else if (bottom && right)
        shapeType = Zone::BottomRight;
    else if (left)
        shapeType = Zone::Left;
    else if (right)
        shapeType = Zone::Right;
    else if (top)
        shapeType = Zone::Top;
    else if (bottom)
        shapeType = Zone::Bottom;
    else
        shapeType = Zone::None;
}

void FramelessChrome::updateCursorStyle(const QPoint &point, QWidget *widget)
{
    updateCursorPos(point, widget->geometry());
    if (cursorType() == WebEngineView::None)
        widget->unsetCursor();
    else
        widget->setCursor(QCursor(cursorShape(cursorType())));
}

// The first move of a drag, not its press, offers the drag to the window system, so that clicks
// and double-clicks still reach the page. The window system follows the pointer from there; a
// step of the view's own before the hand-over would be undone by it.
bool FramelessChrome::dragTakenByWindowSystem()
{
    if (!view.firstDragMove)
        return false;
    view.firstDragMove = false;
    const bool moving = view.pressState == 1 && view.cursorOnWidget;
    if (!moving && view.pressState != 2)
        return false;
    if (!handDragToWindowSystem(view.hostWindow, moving ? WebEngineView::None : cursorType()))
        return false;
    // The window system may keep the release to itself: the view does not wait for it.
    view.pressState = 0;
    return true;
}

void FramelessChrome::follow(const QEvent &event)
{
    // Cast only once the type says that it is a mouse event.
    const auto mouse = [&event] { return static_cast<const QMouseEvent *>(&event); };
    QWidget *hostWindow = view.hostWindow;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
        if (mouse()->button() != Qt::LeftButton)
            break;
        if (view.cursorOnWidget && cursorType() == WebEngineView::None) {
            // The offset is measured from the parent's origin; without a parent there is
            // nothing to measure from, so no move starts.
            if (QWidget *parent = view.parentWidget()) {
                view.pressState = 1;
                view.firstDragMove = true;
                view.pressOffset = eventGlobalPos(*mouse()) - parent->mapToGlobal(QPoint(0, 0));
            }
        } else if (cursorType() != WebEngineView::None) {
            view.pressState = 2;
            view.firstDragMove = true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (mouse()->button() == Qt::LeftButton)
            view.pressState = 0;
        break;
    case QEvent::MouseButtonDblClick:
        if (mouse()->button() == Qt::LeftButton && view.cursorOnWidget)
            view.changeMaximize();
        break;
    case QEvent::MouseMove:
        if (view.pressState == 0) {
            updateCursorStyle(hostWindow->mapToGlobal(eventPos(*mouse())), hostWindow);
        } else if (hostWindow->isMaximized() || dragTakenByWindowSystem()) {
            break;
        } else if (view.pressState == 1 && view.cursorOnWidget) {
            hostWindow->move(eventGlobalPos(*mouse()) - view.pressOffset);
        } else {
            const QRect resized =
                resizedGeometry(hostWindow->geometry(), cursorType(), eventGlobalPos(*mouse()),
                                hostWindow->minimumSize());
            if (resized.isValid())
                hostWindow->setGeometry(resized);
        }
        break;
    default:
        break;
    }
}

} // namespace korvel::view
