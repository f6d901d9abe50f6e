#pragma once

// A shown host window with a view of the hostile page, and the modules the page talks to.

#include "EventModule.h"
#include "WebEngineView.h"
#include "WebEventDispatch.h"

#include <KorvelTest.h>

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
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
        if (reported)
            reported();
        return true;
    }

    std::map<std::string, nlohmann::json> reports;
    // called after each report
    std::function<void()> reported;
    std::map<std::string, int> counts;
};

// Answers every request with its data, and counts them.
class Echo : public EventModule
{
public:
    Echo()
        : EventModule("echo")
    {}

    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        ++calls;
        request["response"] = std::move(request["data"]);
        return true;
    }

    int calls = 0;
};

// The call of \a function with \a arguments as JavaScript string literals.
inline QString callOf(const QString &function, const QStringList &arguments)
{
    QStringList literals;
    for (QString argument : arguments) {
        argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        argument.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        literals << QLatin1Char('"') + argument + QLatin1Char('"');
    }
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
        return waitUntil([&] { return probe.reports.count(name) > 0; }, timeout);
    }

    // Runs the event loop until \a done holds after a report, or \a timeout ms have passed.
    // Unlike QTest::qWaitFor, it does not sleep between events, which would throttle a page
    // that sends thousands of requests.
    bool waitUntil(const std::function<bool()> &done, int timeout)
    {
        if (done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        probe.reported = [&] {
            if (done())
                loop.quit();
        };
        loop.exec();
        probe.reported = nullptr;
        return done();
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
