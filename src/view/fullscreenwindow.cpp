#include "fullscreenwindow.h"

#include <utility>

FullScreenWindow::FullScreenWindow(QWidget *view, std::function<void(bool full)> changed)
    : view(view)
    , changed(std::move(changed))
{}

void FullScreenWindow::enter()
{
    if (window)
        return;
    window = view->window();
    formerState = window->windowState();
    formerGeometry = window->geometry();
    window->showFullScreen();
    changed(true);
}

void FullScreenWindow::leave()
{
    if (!window)
        return;
    QWidget *const shown = std::exchange(window, nullptr);
    shown->setWindowState(formerState);
    // a window manager may forget, or never have, the geometry of a normal window
    if (!(formerState & (Qt::WindowMaximized | Qt::WindowMinimized)))
        shown->setGeometry(formerGeometry);
    shown->show();
    changed(false);
}
