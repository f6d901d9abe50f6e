#include "WebEngineView.h"

#include "WebEventDispatch.h"
#include "framelesschrome.h"
#include "guardedpage.h"
#include "permissions.h"
#include "qtcompat.h"
#include "transport/viewlink.h"

#include <QBoxLayout>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>

namespace {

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

// Lays \a view into \a hostWindow: into a new central widget for a QMainWindow, into the host
// window itself otherwise. Returns the widget that holds the view.
QWidget *layIntoHost(QWidget &view, QWidget &hostWindow)
{
    QWidget *contentWidget = &hostWindow;
    if (auto *mainWindow = qobject_cast<QMainWindow *>(&hostWindow)) {
        contentWidget = new QWidget;
        mainWindow->setCentralWidget(contentWidget);
    }
    if (QLayout *existing = contentWidget->layout()) {
        // Qt keeps the first layout of a widget: join it rather than be left outside.
        existing->addWidget(&view);
    } else {
        auto *layout = new QVBoxLayout;
        layout->addWidget(&view, 0, Qt::Alignment());
        layout->setContentsMargins(0, 0, 0, 0);
        contentWidget->setLayout(layout);
    }
    return contentWidget;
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

    contentWidget = layIntoHost(*this, *hostWindow);
    updateRect(margin);
    korvel::view::FramelessChrome(*this).install(frameless);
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

bool WebEngineView::eventFilter(QObject *watched, QEvent *event)
{
    korvel::view::FramelessChrome(*this).follow(*event);
    // The view only looks at the events: they go on to the widgets that it watches.
    return QWebEngineView::eventFilter(watched, event);
}
