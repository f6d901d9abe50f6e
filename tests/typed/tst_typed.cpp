// Typed modules through the dispatcher: what a page gets for data of the right and of the wrong
// shape, for every kind of field, for the replies, the later answers and the pushes.

#include "typedmodules.h"

#include <ShareEventModule.h>
#include <WebEventDispatch.h>

#include <QSignalSpy>
#include <QtTest>

using nlohmann::json;

Q_DECLARE_METATYPE(json)

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QStringList received(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.first().toString();
    return list;
}

// Answers "info", for the requests that a typed module does not declare.
class InfoShare : public ShareEventModule
{
public:
    bool onMessage(const std::string &event, json &request) override
    {
        if (event != "info")
            return false;
        request["response"] = "shared";
        return true;
    }
};

shapes::Note note(std::int64_t id, const char *text)
{
    shapes::Note made;
    made.id = id;
    made.text = text;
    made.createdAt = "08:00";
    return made;
}

} // namespace

class tst_Typed : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replies_data();
    void replies();
    void laterAnswers_data();
    void laterAnswers();
    void pushesAndBroadcasts();
    void pushBeyondWhatAPageHolds();
    void binaryValues_data();
    void binaryValues();
    void stringsAreMovedOutOfTheRequest();

private:
    std::unique_ptr<WebEventDispatch> dispatch;
    shapes::NotesModule *notes = nullptr;
};

void tst_Typed::init()
{
    dispatch = std::make_unique<WebEventDispatch>();
    notes = new shapes::NotesModule;
    notes->notes = {note(1, "first")};
    notes->addShareEventModule(new InfoShare);
    dispatch->addEventModule(notes);
    dispatch->addEventModule(new shapes::ShapesModule);
}

void tst_Typed::cleanup()
{
    dispatch.reset();
}

void tst_Typed::replies_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    const auto row = [](const char *name, const char *request, const char *reply) {
        QTest::newRow(name) << text(request) << text(reply);
    };
    const char *firstNote =
        R"({"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"})";
    const QString addedNote = text(
        R"({"created":"09:30","id":2,"pinned":true,"priority":"low","tags":["a"],"text":"b"})");

    // the module, its data and its replies
    QTest::newRow("add")
        << text(
               R"({"module":"notes","event":"add","data":{"text":"b","pinned":true,"tags":["a"]}})")
        << QStringLiteral(R"({"data":[%1,%2]})").arg(text(firstNote), addedNote);
    row("null optional and unknown members",
        R"({"module":"notes","event":"add","data":{"text":"b","pinned":null,"tags":[],"x":1}})",
        R"({"data":[{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"},)"
        R"({"created":"09:30","id":2,"pinned":false,"priority":"low","tags":[],"text":"b"}]})");
    row("void data: whatever the page sends", R"({"module":"notes","event":"list","data":[1,2]})",
        R"({"data":[{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"}]})");
    row("void reply", R"({"module":"notes","event":"remove","data":{"id":1}})", "{}");
    row("empty optional reply", R"({"module":"notes","event":"find","data":{"id":5}})", "{}");
    row("empty optional member left out", R"({"module":"notes","event":"find","data":{"id":1}})",
        R"({"data":{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"}})");
    row("failure", R"({"module":"notes","event":"remove","data":{"id":0}})",
        R"({"error":{"id":0,"reason":"no such note"}})");
    row("other exception", R"({"module":"notes","event":"remove","data":{"id":-1}})",
        R"({"error":"module handler failed"})");
    row("undeclared event, after the shared modules", R"({"module":"notes","event":"nope"})",
        R"({"error":"nope have not any handler"})");
    row("shared module", R"({"module":"notes","event":"info"})", R"({"data":"shared"})");
    row("a push is no request", R"({"module":"notes","event":"changed","data":[]})",
        R"({"error":"changed have not any handler"})");
    row("map", R"({"module":"shapes","event":"total","data":{"a":1,"b":-3,"c":2147483647}})",
        R"({"data":2147483645})");
    row("optional data missing", R"({"module":"shapes","event":"maybe"})", "{}");
    row("optional data null", R"({"module":"shapes","event":"maybe","data":null})", "{}");
    row("optional data", R"({"module":"shapes","event":"maybe","data":{"x":1.5,"y":2}})",
        R"({"data":{"x":1.5,"y":2.0}})");
    row("nested, renamed and any",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[{"x":1,"y":2}],)"
        R"("sizes":{"none":null},"layers":[{"k":{"x":0,"y":0}}],"gaps":[1,null],)"
        R"("priorities":["urgent"],"extra-data":{"any":[true]}}})",
        R"({"data":{"extra-data":{"any":[true]},"gaps":[1,null],"layers":[{"k":{"x":0.0,"y":0.0}}],)"
        R"("name":"n","path":[{"x":1.0,"y":2.0}],"priorities":["urgent"],"sizes":{}}})");
    row("integers at their limits",
        R"({"module":"shapes","event":"sizes","data":{"i8":-128,"u8":255,"i16":-32768,)"
        R"("u16":65535,"i32":-2147483648,"u32":4294967295,"i64":-9007199254740992,)"
        R"("u64":9007199254740992}})",
        R"({"data":{"i16":-32768,"i32":-2147483648,"i64":-9007199254740992,"i8":-128,)"
        R"("u16":65535,"u32":4294967295,"u64":9007199254740992,"u8":255}})");
    row("3.0 is the integer 3",
        R"({"module":"shapes","event":"sizes","data":{"i8":3.0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":-1e3,"u64":0}})",
        R"({"data":{"i16":0,"i32":0,"i64":-1000,"i8":3,"u16":0,"u32":0,"u64":0,"u8":0}})");

    // data of the wrong shape
    row("element of the wrong type",
        R"({"module":"notes","event":"add","data":{"text":"b","tags":["a",true]}})",
        R"({"error":{"message":"invalid request data at /tags/1: expected a string, got a )"
        R"(boolean","path":"/tags/1"}})");
    row("missing member", R"({"module":"notes","event":"add","data":{"tags":[]}})",
        R"({"error":{"message":"invalid request data at /text: expected a string, got missing",)"
        R"("path":"/text"}})");
    row("missing data", R"({"module":"notes","event":"add"})",
        R"({"error":{"message":"invalid request data: expected an object, got missing","path":""}})");
    row("data of another type", R"({"module":"notes","event":"add","data":"b"})",
        R"({"error":{"message":"invalid request data: expected an object, got a string","path":""}})");
    row("optional of the wrong type",
        R"({"module":"notes","event":"add","data":{"text":"b","pinned":1,"tags":[]}})",
        R"({"error":{"message":"invalid request data at /pinned: expected a boolean, got 1",)"
        R"("path":"/pinned"}})");
    row("2.5 is no integer", R"({"module":"notes","event":"remove","data":{"id":2.5}})",
        R"({"error":{"message":"invalid request data at /id: expected an integer from )"
        R"(-9223372036854775808 to 9223372036854775807, got 2.5","path":"/id"}})");
    row("1e21 is out of range", R"({"module":"notes","event":"remove","data":{"id":1e21}})",
        R"({"error":{"message":"invalid request data at /id: expected an integer from )"
        R"(-9223372036854775808 to 9223372036854775807, got 1e+21","path":"/id"}})");
    row("above the type's range",
        R"({"module":"shapes","event":"sizes","data":{"i8":128,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":0,"u64":0}})",
        R"({"error":{"message":"invalid request data at /i8: expected an integer from -128 to )"
        R"(127, got 128","path":"/i8"}})");
    row("negative for an unsigned type",
        R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":-1,"i64":0,"u64":0}})",
        R"({"error":{"message":"invalid request data at /u32: expected an integer from 0 to )"
        R"(4294967295, got -1","path":"/u32"}})");
    row("unknown enum value",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
        R"("gaps":[],"priorities":["low","medium"],"extra-data":null}})",
        R"({"error":{"message":"invalid request data at /priorities/1: expected one of \"low\", )"
        R"(\"high\", \"urgent\", got another string","path":"/priorities/1"}})");
    row("JSON Pointer escapes in a map key",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],)"
        R"("sizes":{"a/b~c":{"i8":"x"}},"gaps":[],"priorities":[],"extra-data":1}})",
        R"({"error":{"message":"invalid request data at /sizes/a~1b~0c/i8: expected an integer )"
        R"(from -128 to 127, got a string","path":"/sizes/a~1b~0c/i8"}})");
    row("deep in optionals, arrays and maps",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
        R"("layers":[{"k":{"x":1}}],"gaps":[],"priorities":[],"extra-data":1}})",
        R"({"error":{"message":"invalid request data at /layers/0/k/y: expected a number, got )"
        R"(missing","path":"/layers/0/k/y"}})");
    row("missing any value",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],)"
        R"("sizes":{},"gaps":[],"priorities":[]}})",
        R"({"error":{"message":"invalid request data at /extra-data: expected a value, got )"
        R"(missing","path":"/extra-data"}})");
    row("a float's range", R"({"module":"shapes","event":"maybe","data":{"x":1,"y":1e39}})",
        R"({"error":{"message":"invalid request data at /y: expected a number in the range of a )"
        R"(float, got 1e+39","path":"/y"}})");

    // replies that a page could not hold exactly
    row("64-bit reply above 2^53",
        R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":0,"u64":9007199254740993}})",
        R"({"error":{"message":"invalid reply data at /u64: expected an integer from 0 to )"
        R"(9007199254740992, got 9007199254740993","path":"/u64"}})");
    row("64-bit reply below -2^53",
        R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":-9007199254740993,"u64":0}})",
        R"({"error":{"message":"invalid reply data at /i64: expected an integer from )"
        R"(-9007199254740992 to 9007199254740992, got -9007199254740993","path":"/i64"}})");
}

void tst_Typed::replies()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QCOMPARE(dispatch->msgToQt(request), reply);
}

void tst_Typed::laterAnswers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("later");

    const char *done = R"({"data":{"bytes":42,"file":"a.pdf"},"module":"notes","reply":7})";
    QTest::newRow("answered with progress")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":2}})")
        << quint64(42) << text(R"({"pending":7})")
        << QStringList{text(R"({"data":0.5,"module":"notes","progress":7})"), text(done)};
    QTest::newRow("from the pool")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"pool","pages":2}})")
        << quint64(42) << text(R"({"pending":7})")
        << QStringList{
               text(R"({"data":0.5,"module":"notes","progress":7})"),
               text(R"({"data":{"bytes":42,"file":"pool.pdf"},"module":"notes","reply":7})")};
    QTest::newRow("failure thrown by the handler")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":0}})")
        << quint64(42) << text(R"({"pending":7})")
        << QStringList{text(R"({"error":"nothing to export","module":"notes","reply":7})")};
    const char *tooLarge = R"({"error":{"message":"invalid reply data at /bytes: expected an )"
                           R"(integer from 0 to 9007199254740992, got 18446744073709551615",)"
                           R"("path":"/bytes"},"module":"notes","reply":7})";
    QTest::newRow("answer beyond what a page holds")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":1}})")
        << quint64(-1) << text(R"({"pending":7})")
        << QStringList{text(R"({"data":0.5,"module":"notes","progress":7})"), text(tooLarge)};
    QTest::newRow("answer from the pool beyond what a page holds")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"pool","pages":1}})")
        << quint64(-1) << text(R"({"pending":7})")
        << QStringList{text(R"({"data":0.5,"module":"notes","progress":7})"), text(tooLarge)};
    QTest::newRow("wrong shape: refused before it is deferred")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":-2}})")
        << quint64(42)
        << text(R"({"error":{"message":"invalid request data at /pages: expected an integer from )"
                R"(0 to 4294967295, got -2","path":"/pages"}})")
        << QStringList{};
}

void tst_Typed::laterAnswers()
{
    QFETCH(QString, request);
    QFETCH(quint64, bytes);
    QFETCH(QString, reply);
    QFETCH(QStringList, later);

    notes->exportBytes = bytes;
    QSignalSpy spy(dispatch.get(), &WebEventDispatch::signalToWeb);
    QCOMPARE(dispatch->msgToQt(request), reply);
    QTRY_COMPARE(received(spy), later);
    // nothing more follows, and the id is free again
    QCoreApplication::processEvents();
    QCOMPARE(received(spy), later);
    QVERIFY(!dispatch->msgToQt(request).contains(QStringLiteral("already pending")));
}

void tst_Typed::pushesAndBroadcasts()
{
    WebEventDispatch other;
    auto *shapesModule = new shapes::ShapesModule;
    other.addEventModule(shapesModule);
    QSignalSpy here(dispatch.get(), &WebEventDispatch::signalToWeb);
    QSignalSpy there(&other, &WebEventDispatch::signalToWeb);

    shapes::Note colored = note(3, "c");
    colored.color = "red";
    colored.priority = shapes::Priority::High;
    notes->push<shapes::NotesApi::Changed>({note(2, "b"), colored});
    notes->push<shapes::NotesApi::Cleared>();
    shapesModule->broadcast<shapes::ShapesApi::Moved>(shapes::Point{1.5, 2});

    const QString pushed = text(
        R"({"data":[{"created":"08:00","id":2,"pinned":false,"priority":"low","tags":[],"text":"b"},)"
        R"({"color":"red","created":"08:00","id":3,"pinned":false,"priority":"high","tags":[],)"
        R"("text":"c"}],"event":"changed","module":"notes"})");
    const QString moved = text(R"({"data":{"x":1.5,"y":2.0},"event":"moved","module":"*"})");
    QCOMPARE(received(here),
             (QStringList{pushed, text(R"({"event":"cleared","module":"notes"})"), moved}));
    QCOMPARE(received(there), QStringList{moved});
}

void tst_Typed::pushBeyondWhatAPageHolds()
{
    QSignalSpy spy(dispatch.get(), &WebEventDispatch::signalToWeb);
    try {
        notes->push<shapes::NotesApi::Changed>({note(std::int64_t(1) << 60, "far")});
        QFAIL("the push was sent");
    } catch (const std::out_of_range &error) {
        QCOMPARE(text(error.what()),
                 text("invalid push data at /0/id: expected an integer from -9007199254740992 to "
                      "9007199254740992, got 1152921504606846976"));
    }
    QCOMPARE(spy.count(), 0);
}

void tst_Typed::binaryValues_data()
{
    QTest::addColumn<json>("data");
    QTest::addColumn<json>("answer");

    const json bytes = json::binary({0, 1, 0xFF, 0x80});
    QTest::newRow("bytes") << json{{"name", "b"}, {"bytes", bytes}}
                           << json{{"response", {{"name", "b"}, {"bytes", bytes}}}};
    QTest::newRow("optional bytes")
        << json{{"name", "b"}, {"bytes", bytes}, {"thumbnail", json::binary({7})}}
        << json{{"response", {{"name", "b"}, {"bytes", bytes}, {"thumbnail", json::binary({7})}}}};
    QTest::newRow("text instead of bytes")
        << json{{"name", "b"}, {"bytes", "AAH/gA=="}}
        << json{{"error",
                 {{"message", "invalid request data at /bytes: expected binary data, got a string"},
                  {"path", "/bytes"}}}};
    QTest::newRow("bytes instead of text")
        << json{{"name", bytes}, {"bytes", bytes}}
        << json{{"error",
                 {{"message", "invalid request data at /name: expected a string, got binary data"},
                  {"path", "/name"}}}};
}

// Binary values are built by the byte transport, not by any text: the module gets the request
// as the dispatcher hands it over.
void tst_Typed::binaryValues()
{
    QFETCH(json, data);
    QFETCH(json, answer);
    shapes::ShapesModule module;
    json request{{"module", "shapes"}, {"event", "store"}, {"data", data}};
    QVERIFY(module.onMessage("store", request));
    request.erase("module");
    request.erase("event");
    request.erase("data");
    QCOMPARE(QString::fromStdString(request.dump()), QString::fromStdString(answer.dump()));
}

void tst_Typed::stringsAreMovedOutOfTheRequest()
{
    const std::string longText(1000, 'x');
    json request{{"event", "add"}, {"data", {{"text", longText}, {"tags", {longText}}}}};
    const char *textBuffer = request["data"]["text"].get_ref<const std::string &>().data();
    const char *tagBuffer = request["data"]["tags"][0].get_ref<const std::string &>().data();
    QVERIFY(notes->onMessage("add", request));
    QCOMPARE(static_cast<const void *>(notes->lastText), static_cast<const void *>(textBuffer));
    QCOMPARE(static_cast<const void *>(notes->lastTag), static_cast<const void *>(tagBuffer));
}

QTEST_MAIN(tst_Typed)
#include "tst_typed.moc"
