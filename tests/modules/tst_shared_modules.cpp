// Shared modules: their lifetime by counted attachments, and how a module's default onMessage
// asks them.

#include "modules/ScriptedModule.h"

#include <WebEventDispatch.h>

#include <QMenu>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using nlohmann::json;

// The test below uses this type as a data column, which goes through Qt's meta-type system. The
// macro has to stand at global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A shared module that logs each call under \a label and answers with \a taken.
ScriptedShareModule *sharedAnswering(bool taken, const char *label, QStringList *calls)
{
    // The caller gets a bare pointer that nothing owns yet; attaching it to a module hands its
    // lifetime to the count of attachments.
    auto *shared = new ScriptedShareModule;
    // The handler keeps the two pointers, not copies of what they point to, so the list and the
    // label must outlive the module.
    shared->onMessageHandler = [taken, label, calls](const std::string &, json &request) {
        *calls << text(label);
        // A module that declines leaves no response behind, so the reply can only come from one
        // that takes the request.
        if (taken)
            request["response"] = label;
        return taken;
    };
    return shared;
}

// Sends \a request to \a module through a dispatcher, as the page would.
QString reply(EventModule &module, const char *request)
{
    // The dispatcher lives for this one request. Passing false leaves the module with the caller,
    // so a module on the stack is fine here and can be sent another request through a later
    // dispatcher.
    WebEventDispatch dispatch;
    dispatch.addEventModule(&module, false);
    return dispatch.msgToQt(text(request));
}

} // namespace

// Shared modules are made with new because the last attachment deletes them, while the modules
// that hold them sit on the stack or in a unique_ptr, so that each test decides when an attachment
// ends.
class SharedModulesTest : public QObject
{
    Q_OBJECT

private slots:
    void sharedByThreeModulesDiesWithTheLast_data();
    void sharedByThreeModulesDiesWithTheLast();
    void attachedTwiceToOneModule();
    void neverAttachedIsNeverDeleted();
    void nestedSharedModules();
    void defaultOnMessageStopsAtTheFirstTaker();
    void membersOfADecliningSharedModuleStay();
    void plainModulesDecline_data();
    void plainModulesDecline();
    void names();
    void contextMenuIsNotPassedOn();
};

void SharedModulesTest::sharedByThreeModulesDiesWithTheLast_data()
{
    QTest::addColumn<std::vector<int>>("order");
    // next_permutation returns false once it wraps round to sorted order, so only a sorted start
    // yields all six orders, from 012 to 210.
    std::vector<int> order{0, 1, 2};
    do {
        QTest::addRow("destroyed in order %d%d%d", order[0], order[1], order[2]) << order;
    } while (std::next_permutation(order.begin(), order.end()));
}

void SharedModulesTest::sharedByThreeModulesDiesWithTheLast()
{
    QFETCH(std::vector<int>, order);

    int deaths = 0;
    auto *shared = new ScriptedShareModule;
    shared->deaths = &deaths;
    std::vector<std::unique_ptr<EventModule>> modules;
    for (const char *name : {"a", "b", "c"}) {
        modules.push_back(std::make_unique<EventModule>(name));
        modules.back()->addShareEventModule(shared);
    }

    // The row gives indexes into the vector: 201 destroys "c", then "a", and the shared module
    // must survive until "b" goes.
    modules[order[0]].reset();
    modules[order[1]].reset();
    QCOMPARE(deaths, 0);
    modules[order[2]].reset();
    QCOMPARE(deaths, 1);
}

void SharedModulesTest::attachedTwiceToOneModule()
{
    int deaths = 0;
    int asked = 0;
    auto *shared = new ScriptedShareModule;
    shared->deaths = &deaths;
    // declines the first time it is asked for a request, takes the second
    shared->onMessageHandler = [&asked](const std::string &, json &request) {
        // The first call stores 1 and declines, the second overwrites it with 2 and takes the
        // request, hence the reply {"data":2}.
        request["response"] = ++asked;
        return asked % 2 == 0;
    };
    {
        // The inner scope ends both attachments at once, and the counter outside it shows that two
        // releases make one deletion.
        EventModule module("m");
        module.addShareEventModule(shared);
        module.addShareEventModule(shared);
        QCOMPARE(reply(module, R"({"module":"m","event":"e"})"), text(R"({"data":2})"));
        QCOMPARE(asked, 2);
    }
    QCOMPARE(deaths, 1);
}

void SharedModulesTest::neverAttachedIsNeverDeleted()
{
    int deaths = 0;
    auto shared = std::make_unique<ScriptedShareModule>();
    shared->deaths = &deaths;
    {
        // The unique_ptr still owns the first module, so a dispatcher that deleted it would cause
        // a double delete. The second is added without false and goes with the dispatcher.
        WebEventDispatch dispatch;
        dispatch.addEventModule(shared.get(), false);
        dispatch.addEventModule(new EventModule("owned"));
    }
    QCOMPARE(deaths, 0);
    shared.reset();
    QCOMPARE(deaths, 1);
}

void SharedModulesTest::nestedSharedModules()
{
    int innerDeaths = 0;
    int outerDeaths = 0;
    QStringList calls;
    ScriptedShareModule *inner = sharedAnswering(true, "inner", &calls);
    inner->deaths = &innerDeaths;
    // no handler of its own: the outer shared module asks the inner one
    auto *outer = new ScriptedShareModule;
    outer->deaths = &outerDeaths;
    // The inner module ends up with two attachments, one from the outer shared module and one from
    // "other". Destroying "front" ends the outer one, which gives up only its own hold on the
    // inner.
    outer->addShareEventModule(inner);
    auto front = std::make_unique<EventModule>("front");
    front->addShareEventModule(outer);
    auto other = std::make_unique<EventModule>("other");
    other->addShareEventModule(inner);

    QCOMPARE(reply(*front, R"({"module":"front","event":"e"})"), text(R"({"data":"inner"})"));
    front.reset();
    QCOMPARE(outerDeaths, 1);
    QCOMPARE(innerDeaths, 0);
    QCOMPARE(reply(*other, R"({"module":"other","event":"e"})"), text(R"({"data":"inner"})"));
    other.reset();
    QCOMPARE(innerDeaths, 1);
    QCOMPARE(calls, (QStringList{text("inner"), text("inner")}));
}

void SharedModulesTest::defaultOnMessageStopsAtTheFirstTaker()
{
    // Declared before the module, so the list is still there for as long as the handlers that
    // write to it.
    QStringList calls;
    EventModule module("m");
    module.addShareEventModule(sharedAnswering(false, "declines", &calls));
    module.addShareEventModule(sharedAnswering(true, "takes", &calls));
    module.addShareEventModule(sharedAnswering(true, "never asked", &calls));

    QCOMPARE(reply(module, R"({"module":"m","event":"e"})"), text(R"({"data":"takes"})"));
    QCOMPARE(calls, (QStringList{text("declines"), text("takes")}));
}

void SharedModulesTest::membersOfADecliningSharedModuleStay()
{
    QString seenBySecond;
    auto *first = new ScriptedShareModule;
    first->onMessageHandler = [](const std::string &, json &request) {
        request["note"] = "from first";
        request["response"] = "first's";
        return false;
    };
    auto *second = new ScriptedShareModule;
    second->onMessageHandler = [&seenBySecond](const std::string &event, json &request) {
        // The dump lists its keys in alphabetical order, not in order of insertion, which makes
        // the exact comparison below possible.
        seenBySecond = QString::fromStdString(event + " " + request.dump());
        return true;
    };
    EventModule module("m");
    module.addShareEventModule(first);
    module.addShareEventModule(second);

    // The second module takes the request without setting a response, so the one left by the
    // first, which declined, becomes the reply.
    QCOMPARE(reply(module, R"({"module":"m","event":"e"})"), text(R"({"data":"first's"})"));
    QCOMPARE(seenBySecond,
             text(R"(e {"event":"e","module":"m","note":"from first","response":"first's"})"));
}

void SharedModulesTest::plainModulesDecline_data()
{
    QTest::addColumn<int>("plainSharedModules");
    QTest::newRow("no shared module") << 0;
    QTest::newRow("one plain shared module") << 1;
    QTest::newRow("two plain shared modules") << 2;
}

void SharedModulesTest::plainModulesDecline()
{
    QFETCH(int, plainSharedModules);

    EventModule module("m");
    for (int i = 0; i < plainSharedModules; ++i)
        module.addShareEventModule(new ShareEventModule);
    QCOMPARE(reply(module, R"({"module":"m","event":"e","data":1})"),
             text(R"({"error":"e have not any handler"})"));
    // Without an event the name in the message is empty, which leaves the text starting with a
    // space.
    QCOMPARE(reply(module, R"({"module":"m"})"), text(R"({"error":" have not any handler"})"));
}

void SharedModulesTest::names()
{
    QCOMPARE(ShareEventModule().getName(), std::string());
    QCOMPARE(EventModule("").getName(), std::string());
    // The name holds characters outside ASCII and must come back byte for byte.
    QCOMPARE(EventModule("ünï 模块").getName(), std::string("ünï 模块"));
}

void SharedModulesTest::contextMenuIsNotPassedOn()
{
    int sharedMenus = 0;
    auto *shared = new ScriptedShareModule;
    // The added action matters: an empty menu is answered at once, so a handler that added nothing
    // would not make a passed-on request show up as an open menu.
    shared->contextMenuHandler = [&sharedMenus](const json &, QMenu *menu) {
        ++sharedMenus;
        menu->addAction(QStringLiteral("Shared"));
    };
    EventModule module("m");
    module.addShareEventModule(shared);

    // no menu is shown, or this call would not return
    QCOMPARE(reply(module, R"({"module":"m","event":"context-menu","data":{}})"), text("{}"));
    QCOMPARE(sharedMenus, 0);
}

QTEST_MAIN(SharedModulesTest)
#include "tst_shared_modules.moc"
