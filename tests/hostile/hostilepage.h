#pragma once

// A shown host window with a view of the hostile page, and the modules the page talks to.

#include "EventModule.h"
#include "WebEngineView.h"
#include "WebEventDispatch.h"
#include "echomodule.h"
#include "pagescript.h"

#include <KorvelTest.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>

#include <map>
#include <string>
#include <utility>

// Keeps the last report of each name that the page sent, and how many came.
class Probe : public EventModule
{
public:
    Probe()
        : EventModule("probe")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        reports[event] = std::move(request["data"]);
        ++counts[event];
        return true;
    }

    std::map<std::string, nlohmann::json> reports;
    std::map<std::string, int> counts;
};

// The echo module that counts the requests it has had.
class Echo : public EchoModule
{
public:
    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        ++calls;
        return EchoModule::onMessage(event, request);
    }

    int calls = 0;
};

// The call of \a function with \a arguments as JavaScript string literals.
inline QString callOf(const QString &function, const QStringList &arguments)
{
    QStringList literals;
    for (const QString &argument : arguments)
        literals << jsLiteral(argument);
    return function + QLatin1Char('(') + literals.join(QLatin1Char(',')) + QLatin1Char(')');
}

// A shown host window of its own, deleted with this object unless something deletes it first,
// with a view of the hostile page and the modules "probe" and "echo".
class HostilePage
{
public:
    HostilePage()
        : window(new QWidget)
        , view(new WebEngineView(QUrl(QStringLiteral("qrc:/hostile/hostile.html")), false, window))
    {
        dispatcher()->addEventModule(&probe, false);
        dispatcher()->addEventModule(&echo, false);
        window->resize(480, 320);
        window->show();
    }

    ~HostilePage() { delete window; }

    HostilePage(const HostilePage &) = delete;
    HostilePage &operator=(const HostilePage &) = delete;

    WebEventDispatch *dispatcher() { return view->getWebEventDispatch(); }

    // Calls the page's function \a function with string arguments.
    void call(const QString &function, const QStringList &arguments)
    {
        view->page()->runJavaScript(callOf(function, arguments));
    }

    // Calls the page's function \a function with string arguments and waits for its answer, as
    // KorvelTest::evaluate does.
    QVariant run(const QString &function, const QStringList &arguments, int timeout)
    {
        return KorvelTest::evaluate(view, callOf(function, arguments), timeout);
    }

    // Waits until the page has sent the report \a name.
    bool waitFor(const std::string &name, int timeout = 20000)
    {
        return KorvelTest::waitFor([&] { return probe.reports.count(name) > 0; }, timeout);
    }

    // Removes the report \a name and returns it.
    nlohmann::json take(const std::string &name)
    {
        nlohmann::json report = std::move(probe.reports[name]);
        probe.reports.erase(name);
        return report;
    }

    // The modules outlive the window, so that their registry entries stay valid.
    Probe probe;
    Echo echo;
    QPointer<QWidget> window;
    QPointer<WebEngineView> view;
};
