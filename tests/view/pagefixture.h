#pragma once

#include "EventModule.h"
#include "pagescript.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class QWebEngineView;
class WebEngineView;

// The test page of the view tests: it reaches "WebEventDispatch" through qwebchannel.js,
// keeps every reply and push that it gets, and reports to the module "page".
QUrl testPageUrl();

// The module "page" that the test page reports to. Each report is kept in a log shared by
// several pages, as "<tag> <event> <data>", so that the order of arrival across pages shows.
class PageProbe : public EventModule
{
    Q_OBJECT

public:
    PageProbe(QString tag, QStringList *log);

    bool onMessage(const std::string &event, nlohmann::json &request) override;

    // true once the page has connected to the channel and said so
    bool isReady() const { return ready; }

private:
    const QString tag;
    QStringList *const log;
    bool ready = false;
};

// Registers a PageProbe on \a view (owned by its dispatcher) and returns it. Call it right
// after constructing the view, before the page can connect.
PageProbe *attachProbe(WebEngineView *view, const QString &tag, QStringList *log);

// Waits until \a loaded has seen a successful load and the page has reached \a probe.
bool waitUntilBridged(QSignalSpy &loaded, const PageProbe &probe);

// Sends \a request from the page and returns the reply text that the page received; an empty
// string when none came in time.
QString requestFromPage(WebEngineView *view, const QString &request);

// A shown plain host window holding a view of the test page, bridged to a probe.
class HostedPage
{
public:
    HostedPage(const QString &tag, QStringList *log, bool frameless = false);

    bool waitUntilBridged();

    QWidget host;
    // a child of host
    WebEngineView *const view;
    // owned by the view's dispatcher
    PageProbe *const probe;
    QSignalSpy loaded;
};
