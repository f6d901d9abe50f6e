/*
 * Drives the client test page by running script in it and polling for what the script leaves
 * behind. show() must succeed before the other calls, as they use functions that the page defines.
 * Answers come later: raw() and settle() start work whose results land in the page's results
 * object, from which raw(), state() and outcome() read them.
 */
#include "readypage.h"

#include "pagescript.h"

#include <EventModule.h>
#include <KorvelTest.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QtTest>

ReadyPage::ReadyPage()
    : view(new WebEngineView(QUrl(QStringLiteral("qrc:///client/page.html")), false, &window))
{
    window.resize(640, 420);
}

void ReadyPage::add(EventModule *module)
{
    view->getWebEventDispatch()->addEventModule(module);
}

bool ReadyPage::show()
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    return KorvelTest::waitFor(
        [this] { return js(QStringLiteral("window.ready === true")).toBool(); }, 20000);
}

QVariant ReadyPage::js(const QString &script) const
{
    return evaluate(view->page(), script);
}

QString ReadyPage::raw(const QString &request) const
{
    // The old reply is deleted first, or the poll below would take it for the answer to this
    // request.
    js(QStringLiteral("delete results.raw; raw('raw', %1)").arg(jsLiteral(request)));
    QString reply;
    const auto replied = [this, &reply] {
        reply = js(QStringLiteral("results.raw")).toString();
        return !reply.isEmpty();
    };
    return KorvelTest::waitFor(replied, 10000) ? reply : QString();
}

void ReadyPage::settle(const QString &tag, const QString &call) const
{
    js(QStringLiteral("settle(%1, %2)").arg(jsLiteral(tag), call));
}

QString ReadyPage::state(const QString &tag) const
{
    return js(QStringLiteral("results[%1] && results[%1].state").arg(jsLiteral(tag))).toString();
}

QString ReadyPage::outcome(const QString &tag) const
{
    // Unlike state(), this needs an existing result: for an unknown tag, r is undefined and the
    // script throws.
    return js(QStringLiteral(
                  "(function (r) { return r.state === 'resolved' ? r.value : r.message; })"
                  "(results[%1])")
                  .arg(jsLiteral(tag)))
        .toString();
}
