#include "WebEngineView.h"

#include "WebEventDispatch.h"
#include "guardedpage.h"
#include "permissions.h"
#include "qtcompat.h"
#include "systemdrag.h"
#include "transport/viewlink.h"

#include <QBoxLayout>
#include <QCursor>
#include <QDialog>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>

using korvel::qtcompat::eventGlobalPos;
using korvel::qtcompat::eventPos;

namespace {

// Calls the watched object's own, protected, eventFilter: the view only looks at events and
// leaves the verdict to the object.
struct OwnFilter : QObject
{
    using QObject::eventFilter;
};

bool ownFilterVerdict(QObject *watched, QEvent *event)
{
    bool (QObject::*filter)(QObject *, QEvent *) = &OwnFilter::eventFilter;
    return (watched->*filter)(watched, event);
}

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

// The origin of \a url as the trace names a document's: the origin alone, since paths and
// queries may hold the user's data; "qrc:" and "file:" for documents of no host.
std::string originText(const QUrl &url)
{
    if (url.host().isEmpty())
        return url.scheme().toStdString() + ':';
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                        QUrl::RemoveFragment)
        .toStdString();
}

} // namespace

WebEngineView::WebEngineView(QUrl url, bool frameless, QWidget *hostWindow, QWidget *parent)
    : QWebEngineView(parent)
    , hostWindow(hostWindow)
    , guard(new GuardedPage(url, this))
{
    setPage(guard);
    settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    auto *channel = new QWebChannel(this);
    dispatch = new WebEventDispatch(this);
    channel->registerObject(QStringLiteral("WebEventDispatch"), dispatch);
    // The channel stays on the page for good: detaching it and loading again crashes some
    // engines. The dispatcher refuses untrusted documents instead.
    page()->setWebChannel(channel);
    // A request belongs to the document that sent it: nothing of it, neither its answers nor the
    // bytes offered with them, reaches the next one.
    connect(page(), &QWebEnginePage::loadStarted, dispatch,
            [dispatch = dispatch] { dispatch->navigationStarted(); });
    connect(guard, &GuardedPage::documentStayed, dispatch,
            [dispatch = dispatch] { dispatch->documentStayed(); });
    connect(guard, &GuardedPage::documentEnded, dispatch,
            [dispatch = dispatch] { dispatch->documentEnded(); });
    dispatch->linkTransport(
        new korvel::transport::ViewLink(page(),
                                        {[this](const QUrl &url) { return isTrustedUrl(url); },
                                         [this] { return getTrustedOrigins(); }},
                                        this));
    connect(guard, &GuardedPage::bridgeOpenChanged, this,
            [this](bool open) { dispatch->pageTrusted = open; });
    connect(page(), &QWebEnginePage::urlChanged, dispatch, [dispatch = dispatch](const QUrl &url) {
        dispatch->pageOrigin = originText(url);
    });
    connect(guard, &GuardedPage::documentRuleChanged, this, &WebEngineView::applyDocumentRule);
    connect(guard, &GuardedPage::navigationBlocked, this, &WebEngineView::navigationBlocked);
    connect(guard, &GuardedPage::newWindowBlocked, this, &WebEngineView::newWindowBlocked);
    // after the dispatcher's connection above, which cancels the document's requests
    connect(guard, &GuardedPage::documentEnded, this, &WebEngineView::documentEnded);
    guard->watchDropsOn(this);
    permissions = new PermissionGate(guard, this, [this](bool fullScreen) {
        updateRect(fullScreen || (this->hostWindow && this->hostWindow->isMaximized()) ? 0
                                                                                       : margin);
    });
    connect(permissions, &PermissionGate::asked, this, &WebEngineView::permissionRequested);
    load(url);
    setContextMenuPolicy(Qt::NoContextMenu);
    if (!hostWindow)
        return;

    if (auto *mainWindow = qobject_cast<QMainWindow *>(hostWindow)) {
        contentWidget = new QWidget;
        mainWindow->setCentralWidget(contentWidget);
    } else {
        contentWidget = hostWindow;
    }
    if (QLayout *existing = contentWidget->layout()) {
        // Qt keeps the first layout of a widget: join it rather than be left outside.
        existing->addWidget(this);
    } else {
        auto *layout = new QVBoxLayout;
        layout->addWidget(this, 0, Qt::Alignment());
        layout->setContentsMargins(0, 0, 0, 0);
        contentWidget->setLayout(layout);
    }
    updateRect(margin);
    contentWidget->setMouseTracking(true);
    contentWidget->installEventFilter(this);
    if (!frameless)
        return;

    new RenderChildWatcher(this);
    if (hostWindow->inherits("QDialog"))
        hostWindow->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    else
        hostWindow->setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    hostWindow->setAttribute(Qt::WA_TranslucentBackground, true);
}

WebEngineView::~WebEngineView()
{
    if (guard)
        guard->disconnect(this);
    delete dispatch;
}

WebEventDispatch *WebEngineView::getWebEventDispatch()
{
    return dispatch;
}

void WebEngineView::setCursorOnWidget(bool on)
{
    cursorOnWidget = on;
}

void WebEngineView::changeMaximize()
{
    if (!hostWindow)
        return;
    if (hostWindow->isMaximized()) {
        hostWindow->showNormal();
        updateRect(margin);
    } else {
        hostWindow->showMaximized();
        updateRect(0);
    }
}

bool WebEngineView::addTrustedOrigin(const QUrl &origin)
{
    return guard && guard->addTrustedOrigin(origin);
}

QList<QUrl> WebEngineView::getTrustedOrigins() const
{
    return guard ? guard->trustedOrigins().origins() : QList<QUrl>();
}

bool WebEngineView::isTrustedUrl(const QUrl &url) const
{
    return guard && guard->trustedOrigins().trusts(url);
}

bool WebEngineView::setPermissionPolicy(const QUrl &origin, Permission permission,
                                        PermissionPolicy policy)
{
    return guard && permissions->setPolicy(origin, permission, policy);
}

WebEngineView::PermissionPolicy WebEngineView::getPermissionPolicy(const QUrl &origin,
                                                                   Permission permission) const
{
    return guard ? permissions->policy(origin, permission) : PermissionPolicy::Deny;
}

void WebEngineView::answerPermission(const QUrl &origin, Permission permission, bool granted)
{
    if (guard)
        permissions->answer(origin, permission, granted);
}

bool WebEngineView::setAllowedModules(const QUrl &origin, const QStringList &modules)
{
    return guard && guard->setAllowedModules(origin, modules);
}

void WebEngineView::clearAllowedModules(const QUrl &origin)
{
    if (guard)
        guard->clearAllowedModules(origin);
}

QMap<QString, QStringList> WebEngineView::getAllowedModules() const
{
    return guard ? guard->allowedModules() : QMap<QString, QStringList>();
}

// The dispatcher holds the document's rule itself, so that a document without one costs its
// requests, pushes and broadcasts a single test.
void WebEngineView::applyDocumentRule()
{
    const std::shared_ptr<const korvel::view::ModuleRule> rule = guard->documentRule();
    if (!rule) {
        dispatch->allowsModule = nullptr;
        return;
    }
    dispatch->allowsModule = [rule](const std::string &module, const std::string &event) {
        return rule->allows(module, event);
    };
}

void WebEngineView::updateRect(int width)
{
    if (contentWidget)
        contentWidget->setContentsMargins(width, width, width, width);
}

WebEngineView::ShapeType WebEngineView::cursorType()
{
    return shapeType;
}

void WebEngineView::updateCursorPos(const QPoint &point, const QRect &rect)
{
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height(), m = margin;
    const bool left = x - m <= point.x() && point.x() <= x + m;
    const bool right = x + w - m <= point.x() && point.x() <= x + w + m;
    const bool top = y - m <= point.y() && point.y() <= y + m;
    const bool bottom = y + h - m <= point.y() && point.y() <= y + h + m;
    if (top && left)
        shapeType = TopLeft;
    else if (bottom && left)
        shapeType = BottomLeft;
    else if (top && right)
        shapeType = TopRight;
    else if (bottom && right)
        shapeType = BottomRight;
    else if (left)
        shapeType = Left;
    else if (right)
        shapeType = Right;
    else if (top)
        shapeType = Top;
    else if (bottom)
        shapeType = Bottom;
    else
        shapeType = None;
}

void WebEngineView::updateCursorStyle(const QPoint &point, QWidget *widget)
{
    updateCursorPos(point, widget->geometry());
    if (shapeType == None)
        widget->unsetCursor();
    else
        widget->setCursor(QCursor(cursorShape(shapeType)));
}

// The first move of a drag, not its press, offers the drag to the window system, so that clicks
// and double-clicks still reach the page. The window system follows the pointer from there; a
// step of the view's own before the hand-over would be undone by it.
bool WebEngineView::dragTakenByWindowSystem()
{
    if (!firstDragMove)
        return false;
    firstDragMove = false;
    const bool moving = pressState == 1 && cursorOnWidget;
    if (!moving && pressState != 2)
        return false;
    if (!korvel::view::handDragToWindowSystem(hostWindow, moving ? None : cursorType()))
        return false;
    // The window system may keep the release to itself: the view does not wait for it.
    pressState = 0;
    return true;
}

bool WebEngineView::eventFilter(QObject *watched, QEvent *event)
{
    // Cast only once the type says that it is a mouse event.
    const auto mouse = [event] { return static_cast<const QMouseEvent *>(event); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse()->button() != Qt::LeftButton)
            break;
        if (cursorOnWidget && cursorType() == None) {
            // The offset is measured from the parent's origin; without a parent there is
            // nothing to measure from, so no move starts.
            if (QWidget *parent = parentWidget()) {
                pressState = 1;
                firstDragMove = true;
                pressOffset = eventGlobalPos(*mouse()) - parent->mapToGlobal(QPoint(0, 0));
            }
        } else if (cursorType() != None) {
            pressState = 2;
            firstDragMove = true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (mouse()->button() == Qt::LeftButton)
            pressState = 0;
        break;
    case QEvent::MouseButtonDblClick:
        if (mouse()->button() == Qt::LeftButton && cursorOnWidget)
            changeMaximize();
        break;
    case QEvent::MouseMove:
        if (pressState == 0) {
            updateCursorStyle(hostWindow->mapToGlobal(eventPos(*mouse())), hostWindow);
        } else if (hostWindow->isMaximized() || dragTakenByWindowSystem()) {
            break;
        } else if (pressState == 1 && cursorOnWidget) {
            hostWindow->move(eventGlobalPos(*mouse()) - pressOffset);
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
    return ownFilterVerdict(watched, event);
}
