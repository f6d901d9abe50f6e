#pragma once

// The window of a host application: a page with a name field and a button, and the module that
// greets whoever the page names.

#include <EventModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QMainWindow>

class Greeter : public EventModule
{
public:
    Greeter()
        : EventModule("greeter")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if (event != "hello" || !request["data"].is_string())
            return false;
        request["response"] = "Hello, " + request["data"].get<std::string>();
        return true;
    }
};

class GreeterWindow : public QMainWindow
{
public:
    GreeterWindow()
        : view(new WebEngineView(QUrl(QStringLiteral("qrc:/greeter/page.html")), false, this))
    {
        view->getWebEventDispatch()->addEventModule(new Greeter);
        resize(480, 320);
    }

    WebEngineView *const view;
};
