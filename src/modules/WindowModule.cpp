/*
 * Page requests act on the top-level window around the view or read its state, while an event
 * filter on that window sends the page a "state" message when the state changes. Both ways build
 * the same JSON in state(), and pushedState keeps the copy that the next change is compared with.
 */
#include "WindowModule.h"

#include "WebEngineView.h"

#include <QEvent>
#include <QWidget>

using nlohmann::json;

WindowModule::WindowModule(WebEngineView *view)
    : EventModule("window")
    , view(view)
    , window(view->window())
{
    // Taken before the filter is installed, so that the first event has a state to be compared
    // with. This one is not sent: the page asks for it with "state".
    pushedState = state();
    window->installEventFilter(this);
}

bool WindowModule::onMessage(const std::string &event, json &request)
{
    if (!view || !window)
        return EventModule::onMessage(event, request);
    if (event == "drag-enter" || event == "drag-leave")
        view->setCursorOnWidget(event == "drag-enter");
    else if (event == "minimize")
        window->showMinimized();
    else if (event == "toggle-maximize")
        view->changeMaximize();
    else if (event == "close")
        window->close();
    else if (event == "state")
        request["response"] = state();
    else
        return EventModule::onMessage(event, request);
    return true;
}

bool WindowModule::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == window &&
        (type == QEvent::WindowStateChange || type == QEvent::ActivationChange)) {
        const json now = state();
        if (now != pushedState) {
            pushedState = now;
            send("state", now);
        }
    }
    return EventModule::eventFilter(watched, event);
}

json WindowModule::state() const
{
    const bool maximized = window->isMaximized(), minimized = window->isMinimized(),
               fullScreen = window->isFullScreen();
    // A maximized window that is then minimized can report both as true; "normal" needs all three
    // to be false.
    return {{"maximized", maximized},
            {"minimized", minimized},
            {"fullScreen", fullScreen},
            {"normal", !maximized && !minimized && !fullScreen},
            {"active", window->isActiveWindow()}};
}
