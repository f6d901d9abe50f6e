#pragma once

// A shown host window with a view of the client test page (tests/client/page.html), for the
// tests of the ready modules: the page's scripts call them through korvel.js, or send wire
// texts past it.

#include <QMainWindow>
#include <QString>
#include <QVariant>

class EventModule;
class WebEngineView;

class ReadyPage
{
public:
    ReadyPage();

    // Registers \a module with the view's dispatcher, which owns it.
    void add(EventModule *module);

    // Shows the window and waits until the page's client has connected.
    bool show();

    // Runs \a script in the page and returns its result.
    QVariant js(const QString &script) const;

    // Sends the request text \a request past the client and returns the reply text; empty when
    // none came.
    QString raw(const QString &request) const;

    // Starts \a call, a client call that gives a promise, as the page's result \a tag.
    void settle(const QString &tag, const QString &call) const;

    // The state of result \a tag: "pending", "resolved" or "rejected".
    QString state(const QString &tag) const;

    // The value that result \a tag resolved with, as JSON ("undefined" for none), or its error's
    // message when it was rejected.
    QString outcome(const QString &tag) const;

    QMainWindow window;
    WebEngineView *view;
};
