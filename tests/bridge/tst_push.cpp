// The texts of pushes and broadcasts, who receives them and in which order, and pushes that
// have no live dispatcher to go to.

#include "Bridge.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using nlohmann::json;

namespace {

// The literals hold UTF-8 bytes; decoding them explicitly keeps characters such as 模块 and 𝄞 intact
// in the expected QStrings.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Picks between the two pushing methods of a module, so that one table row can name either of
// them.
enum class Push { Send, Broadcast };

// Pushes \a event from \a module, with \a data unless it is null.
void push(EventModule &module, Push kind, const std::string &event, const json *data)
{
    // A null pointer selects the overload without data, while a pointer to a JSON null still
    // selects the one with data. That difference shows in the text: no "data" member at all
    // against "data":null.
    if (kind == Push::Send && data)
        module.send(event, *data);
    else if (kind == Push::Send)
        module.send(event);
    else if (data)
        module.broadcast(event, *data);
    else
        module.broadcast(event);
}

// Every text that \a dispatchers emit, labelled with the dispatcher's index, in emission order.
class Receivers
{
public:
    // The lambda keeps a pointer to this object, so a Receivers has to outlive the emissions of
    // the dispatchers it listens to; the tests declare it before them. The dispatcher is also the
    // connection's context, so the connection ends when the dispatcher is deleted.
    void listen(WebEventDispatch &dispatch, int index)
    {
        QObject::connect(&dispatch, &WebEventDispatch::signalToWeb, &dispatch,
                         [this, index](const QString &json) {
                             // Stores, for example, '2 {"event":"one","module":"*"}' for the
                             // dispatcher listed as 2. One list for all dispatchers is what makes
                             // their relative order testable.
                             received << QString::number(index) + QLatin1Char(' ') + json;
                         });
    }
    QStringList received;
};

} // namespace

// Lets Push be a column of a test table and be read back with QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Push)

class PushTest : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
    void invalidUtf8IsThrownAndNothingIsPushed_data();
    void invalidUtf8IsThrownAndNothingIsPushed();
    void broadcastReachesDispatchersInConstructionOrder();
    void broadcastWithoutDispatchers();
    void broadcastSurvivesAReceiverDeletingADispatcher();
    void sendWithoutLiveDispatcher();
    void pushFromOnMessageArrivesBeforeTheReply();
};

void PushTest::texts_data()
{
    QTest::addColumn<Push>("kind");
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QByteArray>("event");
    // the data as JSON text, or a null QByteArray for a push without data
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("pushed");

    // A default-constructed QByteArray is null, which QByteArray("") is not. texts() relies on
    // isNull() to tell a push without data from one with data.
    const QByteArray none;
    // The members arrive as z, a and leave as a, z, because nlohmann::json keeps object members
    // sorted by name. The same sorting puts "data" before "event" before "module" in the envelope.
    QTest::newRow("send with data, members sorted")
        << Push::Send << QByteArray("m") << QByteArray("tick")
        << QByteArray(R"({"z":1,"a":[true,null,1.5]})")
        << text(R"({"data":{"a":[true,null,1.5],"z":1},"event":"tick","module":"m"})");
    QTest::newRow("send without data") << Push::Send << QByteArray("m") << QByteArray("tick")
                                       << none << text(R"({"event":"tick","module":"m"})");
    // JSON null is data like any other value, so the member is present, unlike in the row before.
    QTest::newRow("send with explicit null")
        << Push::Send << QByteArray("m") << QByteArray("tick") << QByteArray("null")
        << text(R"({"data":null,"event":"tick","module":"m"})");
    // Empty names are passed on as empty strings and neither suppress the push nor drop a member.
    QTest::newRow("send with empty names") << Push::Send << QByteArray("") << QByteArray("") << none
                                           << text(R"({"event":"","module":""})");
    QTest::newRow("send outside ASCII")
        << Push::Send << QByteArray("ünï模块") << QByteArray("é") << QByteArray(R"("ü€𝄞")")
        << text(R"({"data":"ü€𝄞","event":"é","module":"ünï模块"})");
    QTest::newRow("send with characters to escape")
        << Push::Send << QByteArray("m") << QByteArray("say \"hi\"\n")
        << QByteArray(R"("a\u0000b\u0001")")
        << text(R"({"data":"a\u0000b\u0001","event":"say \"hi\"\n","module":"m"})");
    // The expected module is "*" although the pusher is called "m": a broadcast does not reveal
    // its sender's name.
    QTest::newRow("broadcast without data") << Push::Broadcast << QByteArray("m") << QByteArray("")
                                            << none << text(R"({"event":"","module":"*"})");
    QTest::newRow("broadcast with data")
        << Push::Broadcast << QByteArray("m") << QByteArray("e") << QByteArray("[2,1]")
        << text(R"({"data":[2,1],"event":"e","module":"*"})");
    QTest::newRow("broadcast with explicit null")
        << Push::Broadcast << QByteArray("m") << QByteArray("e") << QByteArray("null")
        << text(R"({"data":null,"event":"e","module":"*"})");
    QTest::newRow("broadcast outside ASCII")
        << Push::Broadcast << QByteArray("ünï模块") << QByteArray("é") << QByteArray(R"({"ü":"€"})")
        << text(R"({"data":{"ü":"€"},"event":"é","module":"*"})");
}

void PushTest::texts()
{
    QFETCH(Push, kind);
    QFETCH(QByteArray, module);
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, data);
    QFETCH(QString, pushed);

    // The module lives on the stack and is therefore registered as not owned; with true, the
    // dispatcher would delete a stack object. It is declared first so that it outlives the
    // dispatcher.
    ScriptedModule pusher(module.toStdString());
    WebEventDispatch dispatch;
    dispatch.addEventModule(&pusher, false);
    QSignalSpy pushes(&dispatch, &WebEventDispatch::signalToWeb);
    // Without data, value is just a placeholder: the call below passes a null pointer instead of
    // its address.
    const json value = data.isNull() ? json() : json::parse(data.toStdString());

    push(pusher, kind, event.toStdString(), data.isNull() ? nullptr : &value);
    // Checked before at(0), which needs an existing emission; it also rules out a push that is
    // emitted twice.
    QCOMPARE(pushes.count(), 1);
    QCOMPARE(pushes.at(0).at(0).toString(), pushed);
}

void PushTest::invalidUtf8IsThrownAndNothingIsPushed_data()
{
    QTest::addColumn<Push>("kind");
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QByteArray>("dataString");

    // The bytes 0xff and 0xfe cannot occur in valid UTF-8, wherever they stand in a string.
    const QByteArray bad("\xff\xfe");
    // Two kinds times two places give four rows; the module name is added separately below.
    for (Push kind : {Push::Send, Push::Broadcast}) {
        const char *name = kind == Push::Send ? "send" : "broadcast";
        QTest::addRow("%s, event", name) << kind << QByteArray("m") << bad << QByteArray();
        QTest::addRow("%s, data", name) << kind << QByteArray("m") << QByteArray("e") << bad;
    }
    // There is no broadcast counterpart, since a broadcast writes "*" in place of the module's
    // name and so never has to encode it.
    QTest::newRow("send, module name") << Push::Send << bad << QByteArray("e") << QByteArray();
}

void PushTest::invalidUtf8IsThrownAndNothingIsPushed()
{
    QFETCH(Push, kind);
    QFETCH(QByteArray, module);
    QFETCH(QByteArray, event);
    QFETCH(QByteArray, dataString);

    ScriptedModule pusher(module.toStdString());
    WebEventDispatch dispatch;
    dispatch.addEventModule(&pusher, false);
    QSignalSpy pushes(&dispatch, &WebEventDispatch::signalToWeb);
    // nlohmann::json stores the bytes unchecked and throws type_error when it serialises them.
    // Wrapping the string in an array puts the bad bytes inside nested data, so building the value
    // here does not throw yet.
    const json data = json::array({dataString.toStdString()});

    // The exception has to reach the module's code that pushed. In the rows with a bad event or
    // module name the data pointer is null, so the data cannot be the cause.
    QVERIFY_EXCEPTION_THROWN(
        push(pusher, kind, event.toStdString(), dataString.isNull() ? nullptr : &data),
        json::type_error);
    // The text must be complete before the signal is emitted; otherwise a page could see something
    // of a push that failed.
    QCOMPARE(pushes.count(), 0);
}

void PushTest::broadcastReachesDispatchersInConstructionOrder()
{
    // Declared before the dispatchers, because their connections write into it.
    Receivers receivers;
    auto first = std::make_unique<WebEventDispatch>();
    auto second = std::make_unique<WebEventDispatch>();
    auto third = std::make_unique<WebEventDispatch>();
    receivers.listen(*first, 1);
    receivers.listen(*second, 2);
    receivers.listen(*third, 3);
    // never registered: a broadcast needs no dispatcher of its own
    ScriptedModule module("m");

    module.broadcast("one");
    // Removes a dispatcher from the middle, which must leave the order of the remaining two as it
    // was: "two" reaches 1 and then 3.
    second.reset();
    module.broadcast("two", 2);
    // Constructed last, so it comes last in "three", even though the place of the second has
    // become free.
    WebEventDispatch fourth;
    receivers.listen(fourth, 4);
    module.broadcast("three");
    // Eight texts are expected: three for "one", two for "two" and three for "three".
    QCOMPARE(receivers.received, (QStringList{text(R"(1 {"event":"one","module":"*"})"),
                                              text(R"(2 {"event":"one","module":"*"})"),
                                              text(R"(3 {"event":"one","module":"*"})"),
                                              text(R"(1 {"data":2,"event":"two","module":"*"})"),
                                              text(R"(3 {"data":2,"event":"two","module":"*"})"),
                                              text(R"(1 {"event":"three","module":"*"})"),
                                              text(R"(3 {"event":"three","module":"*"})"),
                                              text(R"(4 {"event":"three","module":"*"})")}));
}

void PushTest::broadcastWithoutDispatchers()
{
    // No dispatcher is alive at this point, so the first broadcast has nowhere to go and must
    // simply return.
    ScriptedModule module("m");
    module.broadcast("nobody listens", json{{"x", 1}});
    // the list of live dispatchers is empty, not stale: a new dispatcher gets the next one only
    Receivers receivers;
    // Created after the first broadcast, which must not have been kept for later delivery.
    WebEventDispatch dispatch;
    receivers.listen(dispatch, 1);
    module.broadcast("one");
    QCOMPARE(receivers.received, QStringList{text(R"(1 {"event":"one","module":"*"})")});
}

void PushTest::broadcastSurvivesAReceiverDeletingADispatcher()
{
    Receivers receivers;
    WebEventDispatch first;
    // Allocated with new because the slot below deletes it in the middle of the broadcast.
    auto *second = new WebEventDispatch;
    WebEventDispatch third;
    // The connection is direct, so second is gone before the broadcast moves on from first.
    // Walking the dispatchers without noticing that deletion would emit on a deleted object.
    connect(&first, &WebEventDispatch::signalToWeb, second, [second] { delete second; });
    receivers.listen(first, 1);
    receivers.listen(*second, 2);
    receivers.listen(third, 3);
    ScriptedModule module("m");

    module.broadcast("e");
    // Dispatcher 1 still records its text, because its listener hangs on first, which stays alive.
    // Dispatcher 2 is missing and 3 is still served, so the deletion does not end the broadcast
    // early.
    QCOMPARE(receivers.received, (QStringList{text(R"(1 {"event":"e","module":"*"})"),
                                              text(R"(3 {"event":"e","module":"*"})")}));
}

void PushTest::sendWithoutLiveDispatcher()
{
    Receivers receivers;
    // A live dispatcher that neither module belongs to. It would record a send that fell back to
    // some other dispatcher.
    WebEventDispatch bystander;
    receivers.listen(bystander, 1);

    ScriptedModule neverRegistered("lonely");
    neverRegistered.send("e");
    neverRegistered.send("e", json{{"x", 1}});

    // Declared outside the block and registered as not owned, so it survives the dispatcher and is
    // left with a link whose target is gone.
    ScriptedModule orphan("orphan");
    {
        WebEventDispatch gone;
        gone.addEventModule(&orphan, false);
    }
    orphan.send("e");
    // nullptr converts to JSON null, so this is the overload with data, as opposed to the call
    // before it.
    orphan.send("e", nullptr);
    QVERIFY(receivers.received.isEmpty());
    // broadcasting does not depend on the link
    orphan.broadcast("e");
    QCOMPARE(receivers.received, QStringList{text(R"(1 {"event":"e","module":"*"})")});
}

void PushTest::pushFromOnMessageArrivesBeforeTheReply()
{
    Bridge bridge(echoData());
    QStringList order;
    // Replaces the echoing handler. It pushes while the request is still being answered and sets
    // the response afterwards, and the reply has to follow in that order.
    bridge.module.onMessageHandler = [&bridge](const std::string &event, json &request) {
        bridge.module.send(event, request["data"]);
        request["response"] = "done";
        return true;
    };
    connect(&bridge.dispatch, &WebEventDispatch::signalToWeb, this,
            [&order](const QString &json) { order << json; });

    // The push appends to the list from inside reply(), and the reply itself is appended once
    // reply() has returned. A push queued for later would be missing from the list or come second.
    order << bridge.reply(text(R"({"module":"m","event":"e","data":[1]})"));
    QCOMPARE(order, (QStringList{text(R"({"data":[1],"event":"e","module":"m"})"),
                                 text(R"({"data":"done"})")}));
}

QTEST_MAIN(PushTest)
#include "tst_push.moc"
