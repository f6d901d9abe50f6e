#pragma once

// Shows the window of a view full screen for its page, and brings it back to the state it had,
// frameless or not, once the page leaves full screen.

#include <QPointer>
#include <QRect>
#include <QShortcut>
#include <QWidget>

#include <functional>

class FullScreenWindow
{
public:
    // For the window of \a view. \a changed is told each time the window enters (true) or
    // leaves (false) full screen, after the change; \a escaped when the user presses Esc in
    // full screen, which the engine leaves to its host.
    FullScreenWindow(QWidget *view, std::function<void(bool full)> changed,
                     std::function<void()> escaped);

    void enter();
    void leave();

private:
    QWidget *const view;
    std::function<void(bool full)> changed;
    std::function<void()> escaped;
    // Esc, while full screen
    QPointer<QShortcut> escape;
    // the window that is full screen, and what it was before; null when none is
    QPointer<QWidget> window;
    Qt::WindowStates formerState;
    QRect formerGeometry;
};
