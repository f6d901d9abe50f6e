// Which modules a dispatcher routes to, and which it deletes: replacement, the one-argument
// slot, destruction and the re-registration of an object that is already registered.

#include "Bridge.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>

using nlohmann::json;

namespace {

// Decodes the literal as UTF-8, the same encoding in which module names and labels are written
// here.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Modules that answer with their label and count their own deaths.
class Modules
{
public:
    // The label identifies the object and has to be unique within one Modules, since it is the key
    // of both maps; the name is what the dispatcher routes by. Two modules can thus share the name
    // "x" and still be told apart.
    ScriptedModule *make(const char *name, const char *label)
    {
        auto *module = new ScriptedModule(name);
        // deaths[label] creates the counter at 0. A std::map does not move its elements on later
        // insertions, so the pointer stays good while more modules are made.
        module->deaths = &deaths[label];
        module->onMessageHandler = [label](const std::string &, json &request) {
            request["response"] = label;
            return true;
        };
        // The entry stays after the module is deleted; the death count tells whether the pointer
        // may still be used.
        alive[label] = module;
        return module;
    }

    // An unknown label reads as 0 deaths, so a misspelt one looks like a module that was kept.
    int deathsOf(const char *label) { return deaths[label]; }

    // Deletes the modules that nobody deleted, as their host would.
    ~Modules()
    {
        // Runs before the maps are destroyed, so the counters still exist while the modules count
        // their deaths. Dispatchers have to be gone by now: the tests declare them after Modules,
        // so owned modules are already counted and are not deleted twice.
        for (const auto &entry : alive) {
            if (deaths[entry.first] == 0)
                delete entry.second;
        }
    }

private:
    std::map<std::string, int> deaths;
    std::map<std::string, ScriptedModule *> alive;
};

// Sends {"module":"x"} for the name x. The event is left out because the modules here answer with
// their label whatever they are asked. The name is pasted in unescaped.
QString routedTo(WebEventDispatch &dispatch, const char *name)
{
    return dispatch.msgToQt(QStringLiteral("{\"module\":\"") + text(name) + QStringLiteral("\"}"));
}

// The reply expected from the module with this label, for example {"data":"first"}.
QString answeredBy(const char *label)
{
    return QStringLiteral("{\"data\":\"") + text(label) + QStringLiteral("\"}");
}

} // namespace

// Qt Test calls a slot once for each row of its _data slot, and each call builds its own modules
// and dispatcher, so no registration carries over.
class RegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void replacement_data();
    void replacement();
    void oneArgumentFormOwns_data();
    void oneArgumentFormOwns();
    void destructionDeletesExactlyTheOwnedEntries();
    void reRegisteringTheSameObject_data();
    void reRegisteringTheSameObject();
    void moduleInTwoDispatchers();
    void starIsAnOrdinaryName();
    void deletionDuringARequest_data();
    void deletionDuringARequest();
};

void RegistryTest::replacement_data()
{
    QTest::addColumn<bool>("firstOwned");
    QTest::newRow("owned module is deleted") << true;
    QTest::newRow("unowned module is kept") << false;
}

void RegistryTest::replacement()
{
    QFETCH(bool, firstOwned);

    Modules modules;
    auto dispatch = std::make_unique<WebEventDispatch>();
    ScriptedModule *first = modules.make("x", "first");
    dispatch->addEventModule(first, firstOwned);
    QCOMPARE(routedTo(*dispatch, "x"), answeredBy("first"));
    // Registered without the second argument and therefore owned, which the last check confirms.
    dispatch->addEventModule(modules.make("x", "second"));

    QCOMPARE(routedTo(*dispatch, "x"), answeredBy("second"));
    // Checked while the dispatcher is still alive: an owned module dies at the moment it is
    // replaced, not when the dispatcher goes.
    QCOMPARE(modules.deathsOf("first"), firstOwned ? 1 : 0);
    // In the other row first has already been deleted and must not be touched.
    if (!firstOwned) {
        // a replaced module keeps its link to the page
        QSignalSpy pushes(dispatch.get(), &WebEventDispatch::signalToWeb);
        // Requests for "x" now go to the second module, but the first can still push under that
        // name: losing the route does not cut the link.
        first->send("still");
        // value() yields a default when nothing was pushed, so a missing push fails the comparison
        // instead of reading past the end.
        QCOMPARE(pushes.value(0).value(0).toString(), text(R"({"event":"still","module":"x"})"));
    }
    dispatch.reset();
    // Still the same count: a replaced module is neither deleted a second time nor picked up late.
    QCOMPARE(modules.deathsOf("first"), firstOwned ? 1 : 0);
    QCOMPARE(modules.deathsOf("second"), 1);
}

void RegistryTest::oneArgumentFormOwns_data()
{
    QTest::addColumn<bool>("throughMetaObject");
    QTest::newRow("C++ default argument") << false;
    QTest::newRow("one-argument slot") << true;
}

void RegistryTest::oneArgumentFormOwns()
{
    QFETCH(bool, throughMetaObject);

    Modules modules;
    auto dispatch = std::make_unique<WebEventDispatch>();
    ScriptedModule *module = modules.make("x", "module");
    // moc gives a slot with a default argument a second entry without that argument. Callers that
    // go through the meta-object use this entry, so it has to own the module just as the C++ call
    // does.
    if (throughMetaObject) {
        const QMetaObject &meta = WebEventDispatch::staticMetaObject;
        // The index counts from the class's own first method, so it depends on the declaration
        // order of signals and slots. The signature check after it stops the test if another
        // method has moved into this place.
        const QMetaMethod oneArgument = meta.method(meta.methodOffset() + 3);
        QCOMPARE(oneArgument.methodSignature(), QByteArray("addEventModule(EventModule*)"));
        // The type written in Q_ARG has to match the signature, or invoke() returns false without
        // calling anything.
        QVERIFY(oneArgument.invoke(dispatch.get(), Q_ARG(EventModule *, module)));
    } else {
        dispatch->addEventModule(module);
    }
    QCOMPARE(routedTo(*dispatch, "x"), answeredBy("module"));
    dispatch.reset();
    QCOMPARE(modules.deathsOf("module"), 1);
}

void RegistryTest::destructionDeletesExactlyTheOwnedEntries()
{
    Modules modules;
    auto dispatch = std::make_unique<WebEventDispatch>();
    dispatch->addEventModule(modules.make("a", "owned"), true);
    dispatch->addEventModule(modules.make("b", "unowned"), false);
    // "c" goes from owned to unowned and "d" from unowned to owned, so the flag of the old entry
    // must decide over the old module and that of the new entry over the new one.
    dispatch->addEventModule(modules.make("c", "owned, replaced"), true);
    dispatch->addEventModule(modules.make("c", "unowned replacement"), false);
    dispatch->addEventModule(modules.make("d", "unowned, replaced"), false);
    dispatch->addEventModule(modules.make("d", "owned replacement"), true);
    QCOMPARE(modules.deathsOf("owned, replaced"), 1);

    // Leaves three modules alive, the ones registered with false; the destructor of Modules
    // deletes them.
    dispatch.reset();
    QCOMPARE(modules.deathsOf("owned"), 1);
    QCOMPARE(modules.deathsOf("unowned"), 0);
    // Deleted when it was replaced, so the destructor must not count it again.
    QCOMPARE(modules.deathsOf("owned, replaced"), 1);
    QCOMPARE(modules.deathsOf("unowned replacement"), 0);
    QCOMPARE(modules.deathsOf("unowned, replaced"), 0);
    QCOMPARE(modules.deathsOf("owned replacement"), 1);
}

void RegistryTest::reRegisteringTheSameObject_data()
{
    QTest::addColumn<bool>("firstOwned");
    QTest::addColumn<bool>("againOwned");

    QTest::newRow("owned, then owned again") << true << true;
    QTest::newRow("owned, then unowned") << true << false;
    QTest::newRow("unowned, then owned") << false << true;
}

void RegistryTest::reRegisteringTheSameObject()
{
    QFETCH(bool, firstOwned);
    QFETCH(bool, againOwned);

    Modules modules;
    auto dispatch = std::make_unique<WebEventDispatch>();
    ScriptedModule *module = modules.make("x", "module");
    dispatch->addEventModule(module, firstOwned);
    // The entry is replaced by the very same object. Deleting the old owned module, as for a
    // different object, would leave the new entry pointing at freed memory.
    dispatch->addEventModule(module, againOwned);

    QCOMPARE(modules.deathsOf("module"), 0);
    QCOMPARE(routedTo(*dispatch, "x"), answeredBy("module"));
    // In the row "owned, then unowned" the module survives this and is deleted by Modules instead.
    dispatch.reset();
    // the latest registration decides
    QCOMPARE(modules.deathsOf("module"), againOwned ? 1 : 0);
}

void RegistryTest::moduleInTwoDispatchers()
{
    Modules modules;
    WebEventDispatch first;
    WebEventDispatch last;
    ScriptedModule *module = modules.make("x", "module");
    first.addEventModule(module, false);
    // Only the later registration owns the module. Because last is declared after first, it is
    // destroyed before it and deletes the module then.
    last.addEventModule(module, true);
    QSignalSpy firstPushes(&first, &WebEventDispatch::signalToWeb);
    QSignalSpy lastPushes(&last, &WebEventDispatch::signalToWeb);

    QCOMPARE(routedTo(first, "x"), answeredBy("module"));
    QCOMPARE(routedTo(last, "x"), answeredBy("module"));
    // A module has a single link for sending, and the latest registration sets it; requests are
    // still routed by both dispatchers.
    module->send("tick");
    QCOMPARE(firstPushes.count(), 0);
    QCOMPARE(lastPushes.count(), 1);
}

void RegistryTest::starIsAnOrdinaryName()
{
    Modules modules;
    WebEventDispatch dispatch;
    // "*" stands for the sender in broadcasts, but in the registry it is a key like others and
    // matches just itself.
    dispatch.addEventModule(modules.make("*", "star"));
    QCOMPARE(routedTo(dispatch, "*"), answeredBy("star"));
}

void RegistryTest::deletionDuringARequest_data()
{
    QTest::addColumn<bool>("deletesDispatcher");
    QTest::addColumn<bool>("owned");

    QTest::newRow("unowned module deletes itself") << false << false;
    QTest::newRow("module deletes the dispatcher that owns it") << true << true;
    QTest::newRow("module deletes its dispatcher") << true << false;
}

void RegistryTest::deletionDuringARequest()
{
    QFETCH(bool, deletesDispatcher);
    QFETCH(bool, owned);

    // Counted in a local variable because the test deletes the module from its own handler, so
    // Modules has nothing left to manage.
    int deaths = 0;
    auto *module = new ScriptedModule("x");
    module->deaths = &deaths;
    auto *dispatch = new WebEventDispatch;
    dispatch->addEventModule(module, owned);
    // Captures copies, since the handler has to know the pointers and flags of this row. The
    // lambda is stored in the module, so it disappears together with it.
    module->onMessageHandler = [=](const std::string &, json &request) {
        // Written before anything is deleted; the reply has to come from this value even though
        // the module or the dispatcher no longer exists afterwards.
        request["response"] = "answered before going";
        // copied out first: deleting the module destroys this handler and what it holds
        const bool deleteModule = !owned;
        EventModule *self = module;
        // If the dispatcher owns the module, this also destroys the module and this lambda. From
        // here on only the two local copies may be read, not the captures.
        if (deletesDispatcher)
            delete dispatch;
        // Reached with true in the rows where nobody else deletes the module, with the dispatcher
        // either alive or already gone.
        if (deleteModule)
            delete self;
        return true;
    };

    // only the result of the call is used once it has returned
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"x"})")),
             text(R"({"data":"answered before going"})"));
    // Exactly one death: the dispatcher must not delete an unowned module again, nor leave an
    // owned one behind.
    QCOMPARE(deaths, 1);
    if (!deletesDispatcher)
        delete dispatch;
}

QTEST_MAIN(RegistryTest)
#include "tst_registry.moc"
