#pragma once

#include "EventModule.h"
#include "korvel_export.h"

#include <QPointer>

class QWidget;
class WebEngineView;

/// The module "window" that serves a page's own title bar: it switches the view's drag-move on
/// while the pointer is over a drag region, minimizes, maximizes and restores, and closes the
/// host window, and pushes "state" whenever the window's state changes, also when the window
/// system or a double-click changed it.
///
/// Register it with the view's dispatcher (addEventModule). Events that it does not know go
/// to its shared modules, as for any module.
class KORVEL_EXPORT WindowModule : public EventModule
{
    Q_OBJECT

public:
    /// Serves the window that holds \a view, which the view's constructor has laid into its
    /// host window; the module does not own either.
    explicit WindowModule(WebEngineView *view);

    /// Takes "drag-enter" and "drag-leave" (drag-move on and off), "minimize",
    /// "toggle-maximize", "close", and "state", answered with the window's state:
    /// {"maximized", "minimized", "fullScreen", "normal", "active"}, each true or false
    /// ("normal" when none of the first three is).
    bool onMessage(const std::string &event, nlohmann::json &request) override;

protected:
    /// Pushes "state" when the host window's state or activation has changed.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    nlohmann::json state() const;

    QPointer<WebEngineView> view;
    QPointer<QWidget> window;
    // the state that the page heard last, so that a change is pushed once
    nlohmann::json pushedState;
};
