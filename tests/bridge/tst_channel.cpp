// The dispatcher as the page sees it: its meta-object, and the web channel's view of it through
// a test transport, including the page calling addEventModule with what it can pass.

#include "Bridge.h"
#include "DummyTransport.h"

#include <QMetaMethod>
#include <QtTest>

using nlohmann::json;

// The column type of modulesDeclareNoMembers_data: QtTest stores table cells by their QMetaType,
// so addColumn and QFETCH need this pointer type declared to the metatype system.
Q_DECLARE_METATYPE(const QMetaObject *)

namespace {

// Both the name the channel publishes the dispatcher under and the id by which a page passes it as
// an argument, so the two uses have to agree.
const QString bridgeName = QStringLiteral("WebEventDispatch");

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The entries [name, index] of a channel description whose index lies past QObject's methods,
// with the index counted from there.
QJsonArray ownEntries(const QJsonArray &entries)
{
    // A subclass's method indexes continue after those of QObject, and QObject's count differs
    // between Qt versions. Subtracting it leaves numbers that the tests can spell out: with a
    // count of 5, channel index 6 becomes 1.
    const int offset = QObject::staticMetaObject.methodCount();
    QJsonArray own;
    for (const QJsonValue &entry : entries) {
        const int index = entry.toArray().at(1).toInt();
        // Drops what the dispatcher inherits, such as deleteLater, and keeps the rest in the
        // channel's order.
        if (index >= offset)
            own.append(QJsonArray{entry.toArray().at(0), index - offset});
    }
    return own;
}

// Builds the expected value in the shape that ownEntries returns. QJsonArray compares element by
// element, so the pairs have to be listed in the channel's order.
QJsonArray entries(std::initializer_list<std::pair<const char *, int>> list)
{
    QJsonArray array;
    for (const auto &entry : list)
        array.append(QJsonArray{text(entry.first), entry.second});
    return array;
}

// A channel publishing one dispatcher, and a page connected to it.
struct PublishedBridge
{
    PublishedBridge()
        : bridge(echoData())
    {
        channel.registerObject(bridgeName, &bridge.dispatch);
    }

    // Declared before the channel and so destroyed after it: the published dispatcher outlives the
    // channel that refers to it.
    Bridge bridge;
    QWebChannel channel;
};

} // namespace

// QtTest runs the private slots as tests, except those ending in _data, which fill the table for
// the slot of the same name; that slot then runs once per row. Tests that check ownership create
// the dispatcher on the heap, so that they can delete it and look at the module's counter
// afterwards.
class ChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void dispatcherMethods_data();
    void dispatcherMethods();
    void dispatcherDeclaresNothingElse();
    void modulesDeclareNoMembers_data();
    void modulesDeclareNoMembers();
    void moduleArgumentTypeIsRegistered();
    void pageSeesTheDispatcher();
    void pageCallsMsgToQt();
    void pageReceivesPushesAndBroadcasts();
    void pageRegistersAModule();
    void pageCannotRegisterWhatIsNotAModule_data();
    void pageCannotRegisterWhatIsNotAModule();
    void nullAndDispatcherAsInvokedFromCpp();
    void pageCannotDeleteTheDispatcher();
};

void ChannelTest::dispatcherMethods_data()
{
    // Counted from the first method that the dispatcher declares itself, not from QObject's first.
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("returnType");
    QTest::addColumn<QList<QByteArray>>("parameterNames");

    // The rows follow the order of the meta-object: signals come before slots, and a slot with a
    // default argument is followed by a second entry without that parameter. That is why one
    // addEventModule takes both 2 and 3. Reordering the declarations would change these indexes.
    QTest::newRow("signalToWeb") << 0 << QByteArray("signalToWeb(QString)")
                                 << int(QMetaMethod::Signal) << QByteArray("void")
                                 << QList<QByteArray>{"json"};
    QTest::newRow("msgToQt") << 1 << QByteArray("msgToQt(QString)") << int(QMetaMethod::Slot)
                             << QByteArray("QString") << QList<QByteArray>{"msg"};
    QTest::newRow("addEventModule with ownership")
        << 2 << QByteArray("addEventModule(EventModule*,bool)") << int(QMetaMethod::Slot)
        << QByteArray("void") << QList<QByteArray>{"eventModule", "deleted"};
    QTest::newRow("addEventModule with the default")
        << 3 << QByteArray("addEventModule(EventModule*)") << int(QMetaMethod::Slot)
        << QByteArray("void") << QList<QByteArray>{"eventModule"};
}

void ChannelTest::dispatcherMethods()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(int, kind);
    QFETCH(QByteArray, returnType);
    QFETCH(QList<QByteArray>, parameterNames);

    const QMetaObject &meta = WebEventDispatch::staticMetaObject;
    // An index past the last method gives an invalid QMetaMethod with an empty signature, so a
    // missing method fails at the first comparison.
    const QMetaMethod method = meta.method(meta.methodOffset() + index);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(int(method.methodType()), kind);
    QCOMPARE(QByteArray(method.typeName()), returnType);
    QCOMPARE(method.parameterNames(), parameterNames);
    QCOMPARE(method.access(), QMetaMethod::Public);
}

void ChannelTest::dispatcherDeclaresNothingElse()
{
    const QMetaObject &meta = WebEventDispatch::staticMetaObject;
    QCOMPARE(meta.className(), "WebEventDispatch");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // Together with the four rows of dispatcherMethods this closes the list: a further signal,
    // slot or invokable method would become visible to the page and fails here.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 4);
    // The count includes inherited properties and the offset is where the class's own begin, so
    // equal numbers mean that it adds none. The enumerators are checked the same way.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), 0);
    QCOMPARE(meta.constructorCount(), 0);
}

void ChannelTest::modulesDeclareNoMembers_data()
{
    QTest::addColumn<const QMetaObject *>("meta");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<const QMetaObject *>("superClass");

    QTest::newRow("EventModule") << &EventModule::staticMetaObject << QByteArray("EventModule")
                                 << &QObject::staticMetaObject;
    QTest::newRow("ShareEventModule")
        << &ShareEventModule::staticMetaObject << QByteArray("ShareEventModule")
        << &EventModule::staticMetaObject;
}

void ChannelTest::modulesDeclareNoMembers()
{
    QFETCH(const QMetaObject *, meta);
    QFETCH(QByteArray, className);
    QFETCH(const QMetaObject *, superClass);

    QCOMPARE(QByteArray(meta->className()), className);
    QCOMPARE(meta->superClass(), superClass);
    // The offset is the number of inherited methods, for ShareEventModule including those of
    // EventModule. Equality means that a module published on a channel offers the page nothing
    // beyond what QObject does.
    QCOMPARE(meta->methodCount(), meta->methodOffset());
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), 0);
    QCOMPARE(meta->constructorCount(), 0);
}

void ChannelTest::moduleArgumentTypeIsRegistered()
{
    const QMetaObject &meta = WebEventDispatch::staticMetaObject;
    // Index 3 is the overload with the module pointer alone, as listed in dispatcherMethods_data.
    const QMetaMethod addEventModule = meta.method(meta.methodOffset() + 3);
    const QMetaType type(addEventModule.parameterType(0));
    QCOMPARE(QByteArray(type.name()), QByteArrayLiteral("EventModule*"));
    // The web channel resolves an object argument to the published object for parameter types that
    // carry this flag; pageRegistersAModule depends on it.
    QVERIFY(type.flags() & QMetaType::PointerToQObject);
    QCOMPARE(type.metaObject(), &EventModule::staticMetaObject);
    QCOMPARE(addEventModule.parameterType(0), qMetaTypeId<EventModule *>());
}

void ChannelTest::pageSeesTheDispatcher()
{
    PublishedBridge published;
    ChannelPage page(published.channel);

    const QJsonObject description = page.object(bridgeName);
    // The page finds a method under its full signature, and the first overload under its bare name
    // too. So "addEventModule" leads to 2, the form with two parameters, and the form with one is
    // reached only by its signature.
    QCOMPARE(ownEntries(description.value(QStringLiteral("methods")).toArray()),
             entries({{"msgToQt", 1},
                      {"msgToQt(QString)", 1},
                      {"addEventModule", 2},
                      {"addEventModule(EventModule*,bool)", 2},
                      {"addEventModule(EventModule*)", 3}}));
    QCOMPARE(ownEntries(description.value(QStringLiteral("signals")).toArray()),
             entries({{"signalToWeb", 0}, {"signalToWeb(QString)", 0}}));
    // objectName, QObject's own, is the only property
    QCOMPARE(description.value(QStringLiteral("properties")).toArray().size(), 1);
}

void ChannelTest::pageCallsMsgToQt()
{
    PublishedBridge published;
    ChannelPage page(published.channel);

    const auto request = [&page](const char *text) {
        // The call completes synchronously: the test transport has recorded the response by the
        // time invoke looks for it, so no event loop has to run.
        return page.invoke(bridgeName, QStringLiteral("msgToQt"), {QString::fromUtf8(text)});
    };
    // The reply reaches the page as a string that holds JSON, not as an object, hence the
    // comparison with a string value.
    QCOMPARE(request(R"({"module":"m","event":"e","data":{"é":[1,null]}})"),
             QJsonValue(text(R"({"data":{"é":[1,null]}})")));
    const QJsonValue noModule = text(R"({"error":"can't find module handler"})");
    // Malformed requests and requests for unknown modules are answered with an error text, so the
    // page gets a reply in these cases too.
    QCOMPARE(request(R"({"module":"nobody"})"), noModule);
    QCOMPARE(request("not json"), QJsonValue(text(R"({"error":"request is not valid JSON"})")));
}

void ChannelTest::pageReceivesPushesAndBroadcasts()
{
    PublishedBridge published;
    ChannelPage page(published.channel);
    // The channel forwards a signal only to transports that connected to it, so this has to come
    // before the module sends anything.
    page.connectToSignal(bridgeName, QStringLiteral("signalToWeb"));

    published.bridge.module.send("tick", json{{"n", 1}});
    published.bridge.module.broadcast("all");
    // A push carries the name of its module, a broadcast "*" instead, and without data the key is
    // left out. The texts are compared literally, with the keys in the sorted order in which
    // nlohmann::json writes them.
    QCOMPARE(page.signalArguments(),
             (QVector<QJsonArray>{{text(R"({"data":{"n":1},"event":"tick","module":"m"})")},
                                  {text(R"({"event":"all","module":"*"})")}}));
}

void ChannelTest::pageRegistersAModule()
{
    // The positive case shows that an object argument from the page does reach the slot.
    int deaths = 0;
    // On the heap because the dispatcher takes ownership of it in the page's call; the test never
    // deletes it itself.
    auto *module = new ScriptedModule("fromPage");
    module->onMessageHandler = echoData();
    module->deaths = &deaths;
    auto *dispatch = new WebEventDispatch;
    QWebChannel channel;
    channel.registerObject(bridgeName, dispatch);
    // A page can pass only objects that the channel knows, by their id, so the module has to be
    // published as well.
    channel.registerObject(QStringLiteral("module"), module);
    ChannelPage page(channel);

    // The signature picks the overload with one parameter; the bare name would lead to the one
    // with two.
    page.invoke(bridgeName, QStringLiteral("addEventModule(EventModule*)"),
                {QJsonObject{{QStringLiteral("id"), QStringLiteral("module")}}});
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"fromPage","data":1})")), text(R"({"data":1})"));
    delete dispatch;
    // The counter moves with the dispatcher's deletion, which shows that a module registered by
    // the page is owned just like one registered from C++.
    QCOMPARE(deaths, 1);
}

void ChannelTest::pageCannotRegisterWhatIsNotAModule_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("args");

    // The form in which a page passes a published object: its id, which the channel turns back
    // into the object.
    const QJsonValue dispatcher = QJsonObject{{QStringLiteral("id"), bridgeName}};
    const QJsonValue null = QJsonValue::Null;
    // qwebchannel.js calls an overloaded method by its name, that is the first overload
    for (const char *method : {"addEventModule", "addEventModule(EventModule*)"}) {
        // With the bare name, a single argument meets the overload that has two parameters; with
        // the signature, it matches exactly.
        QTest::addRow("%s(null)", method) << text(method) << QJsonArray{null};
        QTest::addRow("%s(WebEventDispatch)", method) << text(method) << QJsonArray{dispatcher};
    }
    QTest::newRow("addEventModule(null, false)")
        << text("addEventModule(EventModule*,bool)") << QJsonArray{null, false};
    QTest::newRow("addEventModule(WebEventDispatch, true)")
        << text("addEventModule(EventModule*,bool)") << QJsonArray{dispatcher, true};
}

void ChannelTest::pageCannotRegisterWhatIsNotAModule()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, args);

    int deaths = 0;
    auto *owned = new ScriptedModule("owned");
    owned->onMessageHandler = echoData();
    owned->deaths = &deaths;
    auto *dispatch = new WebEventDispatch;
    dispatch->addEventModule(owned);
    QWebChannel channel;
    channel.registerObject(bridgeName, dispatch);
    ChannelPage page(channel);

    // methodIndex returns -1 for an unknown name. Without this check a misspelt method would call
    // nothing, and the checks below would pass without having tested anything.
    QVERIFY(page.methodIndex(bridgeName, method) >= 0);
    page.invoke(bridgeName, method, args);
    // The refused argument must not disturb the module registered before it.
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"owned","data":2})")), text(R"({"data":2})"));
    const QString noModule = text(R"({"error":"can't find module handler"})");
    // Nor may it leave an entry behind under an empty name.
    QCOMPARE(dispatch->msgToQt(text(R"({"module":""})")), noModule);
    delete dispatch;
    QCOMPARE(deaths, 1);
}

void ChannelTest::nullAndDispatcherAsInvokedFromCpp()
{
    // The channel hands an object argument to the slot as the QObject pointer itself.
    int deaths = 0;
    auto *owned = new ScriptedModule("owned");
    owned->deaths = &deaths;
    owned->onMessageHandler = echoData();
    auto *dispatch = new WebEventDispatch;
    WebEventDispatch other;
    dispatch->addEventModule(owned);

    // Null, the dispatcher itself and a second dispatcher, each tried with both overloads. The
    // second one lives on the stack, so nothing may take ownership of it.
    for (QObject *notAModule : {static_cast<QObject *>(nullptr), static_cast<QObject *>(dispatch),
                                static_cast<QObject *>(&other)}) {
        // Q_ARG is matched by the name of its type, so the pointer has to be typed EventModule* to
        // reach the slot, although no EventModule is behind it.
        auto *asModule = reinterpret_cast<EventModule *>(notAModule);
        // True means only that a matching slot was found and invoked, not that the argument was
        // accepted; the reply and the counter below show that.
        QVERIFY(
            QMetaObject::invokeMethod(dispatch, "addEventModule", Q_ARG(EventModule *, asModule)));
        QVERIFY(QMetaObject::invokeMethod(dispatch, "addEventModule",
                                          Q_ARG(EventModule *, asModule), Q_ARG(bool, false)));
    }
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"owned","data":3})")), text(R"({"data":3})"));
    delete dispatch;
    QCOMPARE(deaths, 1);
}

void ChannelTest::pageCannotDeleteTheDispatcher()
{
    // QObject's deleteLater is among what the page sees; the channel only deletes objects that it
    // wrapped itself, never a registered one.
    QPointer<WebEventDispatch> dispatch = new WebEventDispatch;
    QWebChannel channel;
    channel.registerObject(bridgeName, dispatch);
    ChannelPage page(channel);

    // Makes sure that the call below reaches an existing method, so that the dispatcher's survival
    // means something.
    QVERIFY(page.methodIndex(bridgeName, QStringLiteral("deleteLater")) >= 0);
    page.invoke(bridgeName, QStringLiteral("deleteLater"), {});
    // Deferred deletions wait for an event loop, which does not run here. Delivering them by hand
    // makes a deletion that was requested happen now; without this line the next check would pass
    // either way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer turns null once its object is destroyed, so this tests survival without
    // touching a dangling pointer.
    QVERIFY(dispatch);
    const QString noModule = text(R"({"error":"can't find module handler"})");
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"nobody"})")), noModule);
    delete dispatch;
}

QTEST_MAIN(ChannelTest)
#include "tst_channel.moc"
