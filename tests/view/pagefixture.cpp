/*
 * Puts the test page into a real view and lets a test watch and drive it. A probe on the view's
 * dispatcher turns what the page reports into log lines, or for "ready" into a flag. Waiting for
 * the bridge therefore means waiting for the load signal first and for that flag second. Requests
 * go the other way, as script whose promise ends with the reply text.
 */
#include "pagefixture.h"

#include "WebEngineView.h"
#include "WebEventDispatch.h"

#include <KorvelTest.h>

#include <QTest>

#include <utility>

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int bridgeTimeoutMs = 30000;

QString dataText(const nlohmann::json &data)
{
    // A JSON string is logged without its quotes, anything else as JSON text: "a" becomes a, null
    // becomes null.
    const std::string text = data.is_string() ? data.get<std::string>() : data.dump();
    return QString::fromStdString(text);
}

} // namespace

QUrl testPageUrl()
{
    return QUrl(QStringLiteral("qrc:/view/test.html"));
}

PageProbe::PageProbe(QString tag, QStringList *log)
    : EventModule("page")
    , tag(std::move(tag))
    , log(log)
{}

bool PageProbe::onMessage(const std::string &event, nlohmann::json &request)
{
    if (event == "ready")
        ready = true;
    else
        log->append(tag + QLatin1Char(' ') + QString::fromStdString(event) + QLatin1Char(' ') +
                    dataText(request["data"]));
    request["response"] = true;
    return true;
}

PageProbe *attachProbe(WebEngineView *view, const QString &tag, QStringList *log)
{
    auto *probe = new PageProbe(tag, log);
    view->getWebEventDispatch()->addEventModule(probe);
    return probe;
}

bool waitUntilBridged(QSignalSpy &loaded, const PageProbe &probe)
{
    // wait() sees just the signals emitted after it starts, so a load that has already finished
    // must be found in the spy.
    if (loaded.isEmpty() && !loaded.wait(bridgeTimeoutMs))
        return false;
    return loaded.first().first().toBool() &&
           KorvelTest::waitFor([&probe] { return probe.isReady(); }, bridgeTimeoutMs);
}

QString requestFromPage(WebEngineView *view, const QString &request)
{
    return KorvelTest::evaluate(
               view, QStringLiteral("new Promise((reply) => korvelTest.bridge.msgToQt(%1, reply))")
                         .arg(jsLiteral(request)))
        .toString();
}

HostedPage::HostedPage(const QString &tag, QStringList *log, bool frameless)
    : view(new WebEngineView(testPageUrl(), frameless, &host))
    , probe(attachProbe(view, tag, log))
    , loaded(view, &WebEngineView::loadFinished)
{
    host.resize(400, 300);
    host.show();
}

bool HostedPage::waitUntilBridged()
{
    return QTest::qWaitForWindowExposed(&host) && ::waitUntilBridged(loaded, *probe);
}
