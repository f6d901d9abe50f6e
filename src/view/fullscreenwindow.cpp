/*
 * Saves the state and geometry of the view's top-level window before full screen and restores them
 * afterwards; the window pointer doubles as the flag that makes a repeated call do nothing.
 */
#include "fullscreenwindow.h"

#include <utility>

FullScreenWindow::FullScreenWindow(QWidget *view, std::function<void(bool full)> changed,
                                   std::function<void()> escaped)
    : view(view)
    , changed(std::move(changed))
    , escaped(std::move(escaped))
{}

void FullScreenWindow::enter()
{
    if (window)
        return;
    window = view->window();
    // Read before showFullScreen() changes both.
    formerState = window->windowState();
    formerGeometry = window->geometry();
    window->showFullScreen();
    escape = new QShortcut(QKeySequence(Qt::Key_Escape), view, nullptr, nullptr,
                           Qt::WidgetWithChildrenShortcut);
    // Esc only calls escaped; the window stays full screen until leave() runs.
    QObject::connect(escape, &QShortcut::activated, view, [this] { escaped(); });
    changed(true);
}

void FullScreenWindow::leave()
{
    if (!window)
        return;
    // Cleared first, so a nested leave() from the calls below returns at once.
    QWidget *const shown = std::exchange(window, nullptr);
    delete escape;
    shown->setWindowState(formerState);
    // a window manager may forget, or never have, the geometry of a normal window
    if (!(formerState & (Qt::WindowMaximized | Qt::WindowMinimized)))
        shown->setGeometry(formerGeometry);
    shown->show();
    changed(false);
}
