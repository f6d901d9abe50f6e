#pragma once

#include "korvel_export.h"

#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>

#include <cstdint>

class GuardedPage;
class PermissionGate;
class WebEventDispatch;

namespace korvel::view {
class FramelessChrome;
} // namespace korvel::view

/// A web view that shows one page inside a host window and bridges the page's scripts to
/// native modules through its dispatcher, published on the page's channel as
/// "WebEventDispatch". It can make its host window frameless: resizable by its edges,
/// movable by dragging and maximized by a double-click. Used on the GUI thread only.
///
/// Only documents of origins that the view trusts reach the modules and receive pushes and
/// broadcasts: by default the origin of the URL that the view was constructed with. The page
/// cannot take the view to a document of any other origin (by a script, a link, a form, a
/// redirect or a frame), frame an untrusted file: document, open a new window, or make a drop
/// navigate; the host learns of each refused navigation and window and decides. An about:
/// document in the main frame is undone: the view loads the trusted document it showed again.
/// The host's own loads (load, setUrl, back, forward, reload) go where it says. A request
/// belongs to the document that sent it: the view cancels it when that document is replaced or
/// its renderer process ends. The view's page, and the script it adds to that page, must stay.
class KORVEL_EXPORT WebEngineView : public QWebEngineView
{
    Q_OBJECT

public:
    /// The edge zone of the host window under the cursor.
    enum ShapeType : int {
        None = 0,
        Left = 1,
        Right = 2,
        Top = 3,
        Bottom = 4,
        TopLeft = 5,
        BottomLeft = 6,
        TopRight = 7,
        BottomRight = 8,
    };

    /// What a page may ask the engine for.
    enum class Permission {
        Location,
        Camera,
        Microphone,
        CameraAndMicrophone,
        ScreenCapture,
        ScreenAndAudioCapture,
        Notifications,
        PointerLock,
        Fullscreen,
    };
    Q_ENUM(Permission)

    /// How the view answers a page's request: refused at once, granted at once, or asked of the
    /// host with permissionRequested.
    enum class PermissionPolicy { Deny, Allow, Ask };
    Q_ENUM(PermissionPolicy)

    /// Loads \a url and lays the view into \a hostWindow inside a 4-pixel band: into a new
    /// central widget for a QMainWindow, into the host window itself otherwise (joining its
    /// layout when it has one). With \a frameless true the host window becomes frameless and
    /// translucent. The page has no local storage and the view shows no context menu of its
    /// own. The view does not own \a hostWindow; once laid out it is a child of the content
    /// widget. With a null \a hostWindow the view only shows and bridges its page.
    WebEngineView(QUrl url, bool frameless, QWidget *hostWindow, QWidget *parent = nullptr);

    /// Deletes the dispatcher, and with it the modules that it owns.
    ~WebEngineView() override;

    /// Returns the page's dispatcher, a child of the view, the same one for the life of the
    /// view; never null.
    WebEventDispatch *getWebEventDispatch();

    /// Switches moving by a left-button drag outside the edge zones, and maximizing by a
    /// left double-click, on or off. Resizing by the edges is always on.
    void setCursorOnWidget(bool on);

    /// Toggles the host window between maximized (no band) and normal (the 4-pixel band);
    /// does nothing without a host window.
    void changeMaximize();

    /// Trusts the documents of \a origin's origin too: for http, https, ws, wss and schemes
    /// registered with a host (QWebEngineUrlScheme), its scheme, host and port; for a file URL,
    /// the files under its folder (the URL itself when it ends with "/"), compared by real
    /// paths; for a qrc URL, every resource. Returns false, trusting nothing, for every other
    /// URL, which has no origin of its own: data:, blob:, about:, javascript:, tel:, mailto:, a
    /// scheme without a host, a host URL without its host.
    bool addTrustedOrigin(const QUrl &origin);

    /// Returns the trusted origins, the start page's first: "scheme://host:port", "qrc:", or a
    /// file folder ending with "/".
    QList<QUrl> getTrustedOrigins() const;

    /// Returns whether a document at \a url would reach the modules.
    bool isTrustedUrl(const QUrl &url) const;

    /// Sets how the view answers the requests for \a permission of the documents of \a origin's
    /// origin, a trusted one (as getTrustedOrigins lists it, or any URL of it); returns false,
    /// changing nothing, for any other URL. Every origin starts with Deny. Documents of untrusted
    /// origins, and frames of another origin than their document's, are always refused.
    bool setPermissionPolicy(const QUrl &origin, Permission permission, PermissionPolicy policy);

    /// Returns the policy for \a permission of \a origin's origin; Deny for an untrusted one.
    PermissionPolicy getPermissionPolicy(const QUrl &origin, Permission permission) const;

    /// Answers the requests for \a permission that the view asked of the host with
    /// permissionRequested for \a origin, and that are still unanswered; does nothing for others.
    /// Requests whose document has ended were refused then.
    void answerPermission(const QUrl &origin, Permission permission, bool granted);
    /// Lets the documents of \a origin, a trusted origin, reach only \a modules: each entry a
    /// module's name ("notes"), which takes all its events, or one event of a module
    /// ("desktop.open-url"); an empty list lets them reach none. \a origin is taken as
    /// addTrustedOrigin takes it and must name a trusted origin itself (for file URLs, a trusted
    /// folder); returns false, changing nothing, otherwise. A document under nested trusted
    /// folders keeps to the deepest folder's rule, or to none when that folder has none. Applies
    /// at once, to the document in the view too: its requests to anything else are answered
    /// "module is not allowed for this page", also for context menus and for cancels of its
    /// pending requests, and it hears only the pushes and broadcasts of what it may reach
    /// (with events listed, only those events). Replaces the origin's rule.
    bool setAllowedModules(const QUrl &origin, const QStringList &modules);

    /// Lets the documents of \a origin reach every module again, as they do by default.
    void clearAllowedModules(const QUrl &origin);

    /// Returns the rules in force by origin, written as getTrustedOrigins writes it; an origin
    /// without a rule is absent.
    QMap<QString, QStringList> getAllowedModules() const;

signals:
    /// The page tried to take the view, or one of its frames, to \a url, of an untrusted
    /// origin, or to an about: document, and the view stayed where it was (or went back).
    /// Emitted after the attempt; the host may open \a url in the system browser
    /// (QDesktopServices::openUrl) or load it into the view, where it gets no bridge.
    void navigationBlocked(const QUrl &url);

    /// The page asked for a new window showing \a url (empty when it named none, as with
    /// window.open()); none was opened. Emitted after the request.
    void newWindowBlocked(const QUrl &url);

    /// The document in the view, of the trusted \a origin (as getTrustedOrigins lists it), asked
    /// for \a permission under the policy Ask. The request waits for answerPermission, at any
    /// later time; it is refused when its document ends first.
    void permissionRequested(const QUrl &origin, WebEngineView::Permission permission);
    /// The document in the view has gone: a new one has begun in its main frame, or its renderer
    /// process ended. The requests it sent are cancelled by then.
    void documentEnded();

protected:
    /// Moves, resizes or maximizes the host window on the watched widgets' mouse events and
    /// then lets the events go on to their widgets.
    bool eventFilter(QObject *watched, QEvent *event) override;

    /// Sets the content widget's contents margins to \a width on all sides.
    void updateRect(int width);

private:
    void applyDocumentRule();
    QPoint pressOffset;
    // 0 idle, 1 moving, 2 resizing
    std::int16_t pressState = 0;
    bool cursorOnWidget = false;
    // true from the press that starts a drag until its first move, which may hand it over
    bool firstDragMove = false;
    // the zone of the last hover; fixed while a drag is in progress
    ShapeType shapeType = None;
    // band width around the view, and half-width of each edge zone
    int margin = 4;
    QWidget *hostWindow;
    QWidget *contentWidget = nullptr;
    WebEventDispatch *dispatch = nullptr;
    // the page that guards navigation and tells the dispatcher whether to serve the document
    QPointer<GuardedPage> guard;
    // answers the page's permission requests; a child of the view
    PermissionGate *permissions = nullptr;

    // the host window's chrome, which works on the drag fields above
    friend class korvel::view::FramelessChrome;
};
