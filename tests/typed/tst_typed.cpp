// Typed modules through the dispatcher: what a page gets for data of the right and of the wrong
// shape, for every kind of field, for the replies, the later answers and the pushes.

#include "trywait.h"
#include "typedmodules.h"

#include "transport/streams.h"

#include <ShareEventModule.h>
#include <WebEventDispatch.h>

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

using nlohmann::json;

// changes the shape that "echo" answers with
using Alter = std::function<void(shapes::Shape &)>;
// pushes something from one of the two modules
using Pusher = std::function<void(shapes::NotesModule &, shapes::ShapesModule &)>;

// QFETCH and QTest::addColumn keep column values in a QVariant, so each type outside Qt that a
// data row holds must be declared as a metatype. The macro specializes a Qt template, so it stands
// at global scope and ahead of the first use.
Q_DECLARE_METATYPE(json)
Q_DECLARE_METATYPE(Alter)
Q_DECLARE_METATYPE(Pusher)

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Takes the first argument of each recorded signal, in the order of emission, so comparing the
// list also checks the order of the messages.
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
    // Returning false leaves the event to whoever is asked next; the row "undeclared event, after
    // the shared modules" relies on it, since "nope" must still end in the error reply.
    bool onMessage(const std::string &event, json &request) override
    {
        if (event != "info")
            return false;
        // The answer goes into the request object itself. The page sees it as "data": the row
        // "shared module" expects {"data":"shared"}.
        request["response"] = "shared";
        return true;
    }
};

// Sets just id, text and the time, so the other members keep their defaults: not pinned, no tags,
// priority low and no color. The expected texts spell out these defaults, so a change here or in
// Note's initializers changes them too.
shapes::Note note(std::int64_t id, const char *text)
{
    shapes::Note made;
    made.id = id;
    made.text = text;
    made.createdAt = "08:00";
    return made;
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills a table, and the slot of
// the same name without the ending runs once for each of its rows. Most expectations are whole
// message texts, so the wording of errors, the order of members and the form of numbers are all
// part of what is tested.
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
    void nonFiniteReplies_data();
    void nonFiniteReplies();
    void pushesAndBroadcasts();
    void pushBeyondWhatAPageHolds_data();
    void pushBeyondWhatAPageHolds();
    void binaryValues_data();
    void binaryValues();
    void stringsAreMovedOutOfTheRequest();
    void binaryIsMovedIntoTheValue();
    void streamsFromThePage_data();
    void streamsFromThePage();
    void streamToThePage();
    void streamToThePageWithoutSource();

private:
    // The two raw pointers below are handed to this dispatcher in init() and are not deleted by
    // this class. Use them only while the dispatcher exists, that is between init() and cleanup().
    std::unique_ptr<WebEventDispatch> dispatch;
    shapes::NotesModule *notes = nullptr;
    shapes::ShapesModule *shapesModule = nullptr;
};

// Runs before every test function and again before every data row. A row that adds or removes a
// note, or sets alter or exportBytes, therefore leaves nothing behind for the next one.
void tst_Typed::init()
{
    dispatch = std::make_unique<WebEventDispatch>();
    notes = new shapes::NotesModule;
    // The rows count on exactly this one note: "find" and "remove" ask for id 1, id 5 has to be
    // unknown, and an added note is expected to get id 2.
    notes->notes = {note(1, "first")};
    notes->addShareEventModule(new InfoShare);
    dispatch->addEventModule(notes);
    shapesModule = new shapes::ShapesModule;
    dispatch->addEventModule(shapesModule);
}

void tst_Typed::cleanup()
{
    dispatch.reset();
}

// Each row pairs a request text with the exact reply text. nlohmann::json keeps the members of an
// object sorted by name, so a reply lists "created" before "id" whatever the order in
// KORVEL_FIELDS; the expected text of a new field belongs at its sorted place.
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
    // A null for the optional "pinned" counts as not given, and the note ends up with false. The
    // undeclared member "x" is ignored instead of refused.
    row("null optional and unknown members",
        R"({"module":"notes","event":"add","data":{"text":"b","pinned":null,"tags":[],"x":1}})",
        R"({"data":[{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"},)"
        R"({"created":"09:30","id":2,"pinned":false,"priority":"low","tags":[],"text":"b"}]})");
    // List is declared with void data, so the array is not checked against any type and causes no
    // error.
    row("void data: whatever the page sends", R"({"module":"notes","event":"list","data":[1,2]})",
        R"({"data":[{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"}]})");
    // A void reply has no "data" member at all, not a null one. An empty optional as the whole
    // reply, as in the next row, gives the same text.
    row("void reply", R"({"module":"notes","event":"remove","data":{"id":1}})", "{}");
    row("empty optional reply", R"({"module":"notes","event":"find","data":{"id":5}})", "{}");
    // The note has no color, and the reply has no "color" member rather than a null.
    row("empty optional member left out", R"({"module":"notes","event":"find","data":{"id":1}})",
        R"({"data":{"created":"08:00","id":1,"pinned":false,"priority":"low","tags":[],"text":"first"}})");
    row("failure", R"({"module":"notes","event":"remove","data":{"id":0}})",
        R"({"error":{"id":0,"reason":"no such note"}})");
    // The page gets a fixed text for this exception, unlike the row above, where the handler's
    // failure arrives with its own id and reason.
    row("other exception", R"({"module":"notes","event":"remove","data":{"id":-1}})",
        R"({"error":"module handler failed"})");
    row("undeclared event, after the shared modules", R"({"module":"notes","event":"nope"})",
        R"({"error":"nope have not any handler"})");
    row("shared module", R"({"module":"notes","event":"info"})", R"({"data":"shared"})");
    // Changed is listed in NotesApi::Events, but as a push. A request by its name gets the same
    // answer as an undeclared event.
    row("a push is no request", R"({"module":"notes","event":"changed","data":[]})",
        R"({"error":"changed have not any handler"})");
    // 1 - 3 + 2147483647 = 2147483645. The last value is the largest that the map's std::int32_t
    // can hold.
    row("map", R"({"module":"shapes","event":"total","data":{"a":1,"b":-3,"c":2147483647}})",
        R"({"data":2147483645})");
    row("optional data missing", R"({"module":"shapes","event":"maybe"})", "{}");
    row("optional data null", R"({"module":"shapes","event":"maybe","data":null})", "{}");
    // The page's integer 2 is accepted for a floating-point member and comes back as 2.0, because
    // the reply is written from a float.
    row("optional data", R"({"module":"shapes","event":"maybe","data":{"x":1.5,"y":2}})",
        R"({"data":{"x":1.5,"y":2.0}})");
    // An empty optional is treated differently by its place. In the map "sizes" the entry "none"
    // disappears from the reply, while in the array "gaps" the null stays, since leaving it out
    // would shift the elements after it. The missing optionals "at" and the page's name
    // "extra-data" for the member extra are covered as well.
    row("nested, renamed and any",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[{"x":1,"y":2}],)"
        R"("sizes":{"none":null},"layers":[{"k":{"x":0,"y":0}}],"gaps":[1,null],)"
        R"("priorities":["urgent"],"extra-data":{"any":[true]}}})",
        R"({"data":{"extra-data":{"any":[true]},"gaps":[1,null],"layers":[{"k":{"x":0.0,"y":0.0}}],)"
        R"("name":"n","path":[{"x":1.0,"y":2.0}],"priorities":["urgent"],"sizes":{}}})");
    // The 64-bit members stop at 2^53 = 9007199254740992 and not at the limits of their C++ types,
    // because a reply is refused beyond that. These are the outermost values that pass in both
    // directions.
    row("integers at their limits",
        R"({"module":"shapes","event":"sizes","data":{"i8":-128,"u8":255,"i16":-32768,)"
        R"("u16":65535,"i32":-2147483648,"u32":4294967295,"i64":-9007199254740992,)"
        R"("u64":9007199254740992}})",
        R"({"data":{"i16":-32768,"i32":-2147483648,"i64":-9007199254740992,"i8":-128,)"
        R"("u16":65535,"u32":4294967295,"u64":9007199254740992,"u8":255}})");
    // What counts is that the value is whole, not how it is written: 3.0 and -1e3 are read as
    // integers and come back as 3 and -1000.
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
    // The path "" is the JSON Pointer to the data as a whole, and the message then has no "at"
    // part.
    row("missing data", R"({"module":"notes","event":"add"})",
        R"({"error":{"message":"invalid request data: expected an object, got missing","path":""}})");
    row("data of another type", R"({"module":"notes","event":"add","data":"b"})",
        R"({"error":{"message":"invalid request data: expected an object, got a string","path":""}})");
    // A refused number is quoted by its value, here "got 1", whereas strings and booleans are
    // named only by their kind.
    row("optional of the wrong type",
        R"({"module":"notes","event":"add","data":{"text":"b","pinned":1,"tags":[]}})",
        R"({"error":{"message":"invalid request data at /pinned: expected a boolean, got 1",)"
        R"("path":"/pinned"}})");
    row("2.5 is no integer", R"({"module":"notes","event":"remove","data":{"id":2.5}})",
        R"({"error":{"message":"invalid request data at /id: expected an integer from )"
        R"(-9223372036854775808 to 9223372036854775807, got 2.5","path":"/id"}})");
    // 1e21 is a whole number, so it is the range that refuses it: an int64 ends near 9.22e18.
    row("1e21 is out of range", R"({"module":"notes","event":"remove","data":{"id":1e21}})",
        R"({"error":{"message":"invalid request data at /id: expected an integer from )"
        R"(-9223372036854775808 to 9223372036854775807, got 1e+21","path":"/id"}})");
    row("above the type's range",
        R"({"module":"shapes","event":"sizes","data":{"i8":128,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":0,"u64":0}})",
        R"({"error":{"message":"invalid request data at /i8: expected an integer from -128 to )"
        R"(127, got 128","path":"/i8"}})");
    // The -1 must be refused and not wrap around to 4294967295, which a plain conversion to
    // std::uint32_t would give.
    row("negative for an unsigned type",
        R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":-1,"i64":0,"u64":0}})",
        R"({"error":{"message":"invalid request data at /u32: expected an integer from 0 to )"
        R"(4294967295, got -1","path":"/u32"}})");
    // "low" at index 0 is fine, so the path names index 1. The message lists the page's names for
    // the values, not the C++ enumerators, and does not repeat the string it got.
    row("unknown enum value",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
        R"("gaps":[],"priorities":["low","medium"],"extra-data":null}})",
        R"({"error":{"message":"invalid request data at /priorities/1: expected one of \"low\", )"
        R"(\"high\", \"urgent\", got another string","path":"/priorities/1"}})");
    // In a JSON Pointer "~" is written as "~0" and "/" as "~1", so the key a/b~c becomes a~1b~0c.
    // Unescaped, its slash would read as one more step of the path.
    row("JSON Pointer escapes in a map key",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],)"
        R"("sizes":{"a/b~c":{"i8":"x"}},"gaps":[],"priorities":[],"extra-data":1}})",
        R"({"error":{"message":"invalid request data at /sizes/a~1b~0c/i8: expected an integer )"
        R"(from -128 to 127, got a string","path":"/sizes/a~1b~0c/i8"}})");
    // An optional adds no step of its own to the path: "layers" is followed directly by the index
    // 0, then by the map key "k" and the member "y".
    row("deep in optionals, arrays and maps",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
        R"("layers":[{"k":{"x":1}}],"gaps":[],"priorities":[],"extra-data":1}})",
        R"({"error":{"message":"invalid request data at /layers/0/k/y: expected a number, got )"
        R"(missing","path":"/layers/0/k/y"}})");
    // A member of type nlohmann::json takes any value, and null too, as the request in
    // nonFiniteReplies() shows, but it has to be there. The path uses the page's name for it.
    row("missing any value",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],)"
        R"("sizes":{},"gaps":[],"priorities":[]}})",
        R"({"error":{"message":"invalid request data at /extra-data: expected a value, got )"
        R"(missing","path":"/extra-data"}})");
    // The largest float is about 3.4e38, so 1e39 is out of range for "y", although the double "x"
    // could hold it.
    row("a float's range", R"({"module":"shapes","event":"maybe","data":{"x":1,"y":1e39}})",
        R"({"error":{"message":"invalid request data at /y: expected a number in the range of a )"
        R"(float, got 1e+39","path":"/y"}})");

    // numbers that a field's type would not hold as the page wrote them
    const auto sizes = [](const char *name, const char *i64, const char *u64,
                          const QString &reply) {
        // The two numbers are pasted into the request as text, so their digits reach the parser
        // just as the row spells them. Going through a C++ number first could round away the very
        // difference under test.
        QTest::newRow(name)
            << QStringLiteral(R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,)"
                              R"("u16":0,"i32":0,"u32":0,"i64":%1,"u64":%2}})")
                   .arg(text(i64), text(u64))
            << reply;
    };
    const char *int64Range = "expected an integer from -9223372036854775808 to 9223372036854775807";
    const auto int64Refused = [&](const char *got) {
        return QStringLiteral(R"({"error":{"message":"invalid request data at /i64: %1, got %2",)"
                              R"("path":"/i64"}})")
            .arg(text(int64Range), text(got));
    };
    const auto uint64Refused = [](const char *got) {
        return QStringLiteral(R"({"error":{"message":"invalid request data at /u64: expected an )"
                              R"(integer from 0 to 18446744073709551615, got %1","path":"/u64"}})")
            .arg(text(got));
    };
    // the reply refuses what is beyond 2^53, naming the number that the handler got
    const auto handlerGot = [](const char *member, const char *low, const char *got) {
        // Such a request gets past the check of the data and fails only when the echoed value is
        // written as a reply. Because the message prints all digits, it also proves that the
        // handler held the exact number. %1 stands twice, for the message and for "path".
        return QStringLiteral(R"({"error":{"message":"invalid reply data at /%1: expected an )"
                              R"(integer from %2 to 9007199254740992, got %3","path":"/%1"}})")
            .arg(text(member), text(low), text(got));
    };
    sizes("-2^63 reaches an int64", "-9223372036854775808", "0",
          handlerGot("i64", "-9007199254740992", "-9223372036854775808"));
    sizes("2^63-1 reaches an int64", "9223372036854775807", "0",
          handlerGot("i64", "-9007199254740992", "9223372036854775807"));
    sizes("2^64-1 reaches a uint64", "0", "18446744073709551615",
          handlerGot("u64", "0", "18446744073709551615"));
    // One below the least int64. Rounded to a double it would become -2^63, which is in range, so
    // the refusal has to rest on the number as written; the message quotes all its digits.
    sizes("-2^63-1 for an int64", "-9223372036854775809", "0",
          int64Refused("-9223372036854775809"));
    // 2^63 still fits an unsigned 64-bit integer, so it can be read exactly and is refused by the
    // int64's range alone.
    sizes("2^63 for an int64", "9223372036854775808", "0", int64Refused("9223372036854775808"));
    // The fraction makes this a floating-point number, and the nearest double is 9007199254740992.
    // Without the refusal the handler would get a number that is one too small.
    sizes("2^53+1 with a fraction for an int64", "9007199254740993.0", "0",
          int64Refused("9007199254740993.0"));
    // 2^64 is a power of two and exact as a double, so the message shows the double's shortest
    // form. 2^64+1 in the next row is not, and there the page's own digits are quoted.
    sizes("2^64 for a uint64", "0", "18446744073709551616",
          uint64Refused("1.8446744073709552e+19"));
    sizes("2^64+1 for a uint64", "0", "18446744073709551617",
          uint64Refused("18446744073709551617"));
    sizes("-1 for a uint64", "0", "-1", uint64Refused("-1"));

    const auto point = [](const char *name, const char *data, const QString &reply) {
        QTest::newRow(name)
            << QStringLiteral(R"({"module":"shapes","event":"maybe","data":%1})").arg(text(data))
            << reply;
    };
    // The text says "double" for a float member as well; the row "1e-400 for a float" expects the
    // same message at /y.
    const auto doubleRefused = [](const char *at, const char *got) {
        return QStringLiteral(R"({"error":{"message":"invalid request data at %1: expected a )"
                              R"(number that a double holds as written, got %2","path":"%1"}})")
            .arg(text(at), text(got));
    };
    point("2^53 for a double", R"({"x":9007199254740992,"y":1})",
          text(R"({"data":{"x":9.007199254740992e+15,"y":1.0}})"));
    point("0.1 for a double", R"({"x":0.1,"y":1})", text(R"({"data":{"x":0.1,"y":1.0}})"));
    // 17 digits are enough to tell any two doubles apart, and this spelling names the same double
    // as 0.1, so it is accepted and comes back in the shortest form. Being held as written does
    // not mean being exact in binary, which 0.1 is not either.
    point("0.1 in 17 digits for a double", R"({"x":0.10000000000000001,"y":1})",
          text(R"({"data":{"x":0.1,"y":1.0}})"));
    // The smallest positive double passes, whereas 1e-400 in the rows below would turn into 0 and
    // is refused.
    point("the least double", R"({"x":5e-324,"y":1})", text(R"({"data":{"x":5e-324,"y":1.0}})"));
    point("2^53+1 for a double", R"({"x":9007199254740993,"y":1})",
          doubleRefused("/x", "9007199254740993"));
    point("2^53+1 with a fraction for a double", R"({"x":9007199254740993.0,"y":1})",
          doubleRefused("/x", "9007199254740993.0"));
    // This rounds to the same double as 0.1, but its last digit would be lost, so it is refused,
    // unlike the spelling with 17 digits above.
    point("more digits than a double keeps", R"({"x":0.1000000000000000000001,"y":1})",
          doubleRefused("/x", "0.1000000000000000000001"));
    point("1e-400 for a double", R"({"x":1e-400,"y":1})", doubleRefused("/x", "1e-400"));
    point("1e-400 for a float", R"({"x":0,"y":-1e-400})", doubleRefused("/y", "-1e-400"));
    // This overflows a double, and the parser already rejects it. The error therefore concerns the
    // whole request and has no path, unlike the 1e-400 rows, which are refused at a field.
    point("1e400 is no JSON number", R"({"x":1e400,"y":1})",
          text(R"({"error":"request is not valid JSON"})"));
    // The check of digits covers declared fields only: 1e-400 in the unknown member "z" does not
    // stop the request.
    point("a member that is not declared", R"({"x":1,"y":2,"z":1e-400})",
          text(R"({"data":{"x":1.0,"y":2.0}})"));
    // Added without row(), since doubleRefused() returns a QString and row() takes plain literals.
    QTest::newRow("deep in a map in an optional array")
        << text(R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
                R"("layers":[{"k":{"x":1e-400,"y":0}}],"gaps":[],"priorities":[],)"
                R"("extra-data":1}})")
        << doubleRefused("/layers/0/k/x", "1e-400");
    // A nlohmann::json member has no number type to check against, so 1e-400 arrives as the 0.0
    // that the parser made of it and is no error.
    row("any value: as the parser reads it",
        R"({"module":"shapes","event":"echo","data":{"name":"n","path":[],"sizes":{},)"
        R"("gaps":[],"priorities":[],"extra-data":1e-400}})",
        R"({"data":{"extra-data":0.0,"gaps":[],"name":"n","path":[],"priorities":[],"sizes":{}}})");

    // replies that a page could not hold exactly
    row("64-bit reply above 2^53",
        R"({"module":"shapes","event":"sizes","data":{"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,)"
        R"("u32":0,"i64":0,"u64":9007199254740993}})",
        R"({"error":{"message":"invalid reply data at /u64: expected an integer from 0 to )"
        R"(9007199254740992, got 9007199254740993","path":"/u64"}})");
    // -2^53-1 fits an int64, so the request is accepted and only the reply is refused. The limits
    // are the same on both sides of zero, unlike those of the C++ type.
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

// No JSON request can carry infinity or NaN, so each row has a function that puts one into the
// shape before "echo" answers with it.
void tst_Typed::nonFiniteReplies_data()
{
    QTest::addColumn<Alter>("alter");
    QTest::addColumn<QString>("reply");

    const double infinity = std::numeric_limits<double>::infinity();
    const auto refused = [](const char *at, const char *got) {
        return QStringLiteral(R"({"error":{"message":"invalid reply data at %1: expected a )"
                              R"(finite number, got %2","path":"%1"}})")
            .arg(text(at), text(got));
    };
    QTest::newRow("infinity in an optional member") << Alter([=](shapes::Shape &shape) {
        shape.at = shapes::Point{infinity, 0};
    }) << refused("/at/x", "Infinity");
    // The first point is finite, so the path has to name index 1: the writer's errors point into
    // the data as precisely as the reader's do.
    QTest::newRow("-infinity in an array") << Alter([=](shapes::Shape &shape) {
        shape.path = {{1, 2}, {-infinity, 0}};
    }) << refused("/path/1/x", "-Infinity");
    QTest::newRow("NaN in a map in an optional array") << Alter([](shapes::Shape &shape) {
        shape.layers = {{{"k", {std::nan(""), 0}}}};
    }) << refused("/layers/0/k/x", "NaN");
    QTest::newRow("infinity in a float") << Alter([](shapes::Shape &shape) {
        shape.path = {{0, std::numeric_limits<float>::infinity()}};
    }) << refused("/path/0/y", "Infinity");
}

// A page's number is never Infinity or NaN: JSON has neither, and the text would carry null.
void tst_Typed::nonFiniteReplies()
{
    QFETCH(Alter, alter);
    QFETCH(QString, reply);
    // Has to be set before the request is sent. init() makes a new module for the next row, so it
    // needs no reset.
    shapesModule->alter = alter;
    QCOMPARE(dispatch->msgToQt(text(R"({"module":"shapes","event":"echo","data":{"name":"n",)"
                                    R"("path":[],"sizes":{},"gaps":[],"priorities":[],)"
                                    R"("extra-data":null}})")),
             reply);
}

// "bytes" is the size that the export reports, "reply" is what the request returns at once, and
// "later" lists the signals that follow, in order. The request's id 7 returns as "pending",
// "progress" and "reply", which is how a page matches them.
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
    // The format "pool" has the module answer from its pool. The expected order is the same:
    // progress first, then the reply.
    QTest::newRow("from the pool")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"pool","pages":2}})")
        << quint64(42) << text(R"({"pending":7})")
        << QStringList{
               text(R"({"data":0.5,"module":"notes","progress":7})"),
               text(R"({"data":{"bytes":42,"file":"pool.pdf"},"module":"notes","reply":7})")};
    // The data has the right shape, so the request is already pending when the handler throws. The
    // failure comes as the later answer, not as the direct reply.
    QTest::newRow("failure thrown by the handler")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":0}})")
        << quint64(42) << text(R"({"pending":7})")
        << QStringList{text(R"({"error":"nothing to export","module":"notes","reply":7})")};
    const char *tooLarge = R"({"error":{"message":"invalid reply data at /bytes: expected an )"
                           R"(integer from 0 to 9007199254740992, got 18446744073709551615",)"
                           R"("path":"/bytes"},"module":"notes","reply":7})";
    // quint64(-1) wraps to 2^64-1 = 18446744073709551615, far above 2^53. The refused answer still
    // goes out as an error with "reply":7, so the page's request is settled instead of waiting
    // forever.
    QTest::newRow("answer beyond what a page holds")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"a","pages":1}})")
        << quint64(-1) << text(R"({"pending":7})")
        << QStringList{text(R"({"data":0.5,"module":"notes","progress":7})"), text(tooLarge)};
    QTest::newRow("answer from the pool beyond what a page holds")
        << text(R"({"module":"notes","event":"export","id":7,"data":{"format":"pool","pages":1}})")
        << quint64(-1) << text(R"({"pending":7})")
        << QStringList{text(R"({"data":0.5,"module":"notes","progress":7})"), text(tooLarge)};
    // Data of the wrong shape is answered directly: no "pending", and no signal afterwards.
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
    // Connected before the request is sent, so that no signal can be missed.
    QSignalSpy spy(dispatch.get(), &WebEventDispatch::signalToWeb);
    QCOMPARE(dispatch->msgToQt(request), reply);
    KORVEL_TRY_COMPARE(received(spy), later);
    // nothing more follows, and the id is free again
    QCoreApplication::processEvents();
    // Processing the events first gives a stray second answer the chance to arrive, which the
    // comparison would then show.
    QCOMPARE(received(spy), later);
    // Sends the same id 7 again. Were it still taken, the reply would speak of an already pending
    // request; for the refused row this shows that the id was never taken.
    QVERIFY(!dispatch->msgToQt(request).contains(QStringLiteral("already pending")));
}

void tst_Typed::pushesAndBroadcasts()
{
    WebEventDispatch other;
    // Hides the member of the same name on purpose of the test: this module belongs to the other
    // dispatcher, so its broadcast has to cross over to reach the spy "here".
    auto *shapesModule = new shapes::ShapesModule;
    other.addEventModule(shapesModule);
    QSignalSpy here(dispatch.get(), &WebEventDispatch::signalToWeb);
    QSignalSpy there(&other, &WebEventDispatch::signalToWeb);

    shapes::Note colored = note(3, "c");
    colored.color = "red";
    colored.priority = shapes::Priority::High;
    notes->push<shapes::NotesApi::Changed>({note(2, "b"), colored});
    // A push without a type has no "data" member in its message.
    notes->push<shapes::NotesApi::Cleared>();
    shapesModule->broadcast<shapes::ShapesApi::Moved>(shapes::Point{1.5, 2});

    const QString pushed = text(
        R"({"data":[{"created":"08:00","id":2,"pinned":false,"priority":"low","tags":[],"text":"b"},)"
        R"({"color":"red","created":"08:00","id":3,"pinned":false,"priority":"high","tags":[],)"
        R"("text":"c"}],"event":"changed","module":"notes"})");
    // A broadcast names the module "*" where a push would name "shapes".
    const QString moved = text(R"({"data":{"x":1.5,"y":2.0},"event":"moved","module":"*"})");
    QCOMPARE(received(here),
             (QStringList{pushed, text(R"({"event":"cleared","module":"notes"})"), moved}));
    // Only the broadcast arrives here: the two pushes stay with the dispatcher of their own
    // module.
    QCOMPARE(received(there), QStringList{moved});
}

// A push has no request whose reply could carry an error, so each row gives a function that pushes
// and the text of the exception it has to throw.
void tst_Typed::pushBeyondWhatAPageHolds_data()
{
    QTest::addColumn<Pusher>("push");
    QTest::addColumn<QString>("error");

    QTest::newRow("integer above 2^53")
        << Pusher([](shapes::NotesModule &notesModule, shapes::ShapesModule &) {
               // The cast comes before the shift because 1 << 60 would overflow an int. The result
               // 1152921504606846976 fits an int64 but is above 2^53. The pushed data is itself an
               // array, so the path starts with the index 0.
               notesModule.push<shapes::NotesApi::Changed>({note(std::int64_t(1) << 60, "far")});
           })
        << text("invalid push data at /0/id: expected an integer from -9007199254740992 to "
                "9007199254740992, got 1152921504606846976");
    QTest::newRow("NaN, broadcast")
        << Pusher([](shapes::NotesModule &, shapes::ShapesModule &shapes) {
               shapes.broadcast<shapes::ShapesApi::Moved>(shapes::Point{std::nan(""), 0});
           })
        << text("invalid push data at /x: expected a finite number, got NaN");
    QTest::newRow("infinity") << Pusher([](shapes::NotesModule &, shapes::ShapesModule &shapes) {
        shapes.push<shapes::ShapesApi::Moved>(
            shapes::Point{0, -std::numeric_limits<float>::infinity()});
    }) << text("invalid push data at /y: expected a finite number, got -Infinity");
}

void tst_Typed::pushBeyondWhatAPageHolds()
{
    QFETCH(Pusher, push);
    QFETCH(QString, error);
    QSignalSpy spy(dispatch.get(), &WebEventDispatch::signalToWeb);
    try {
        push(*notes, *shapesModule);
        // Reached only if nothing was thrown; QFAIL then ends the function. An exception of
        // another type is not caught here and fails the test too.
        QFAIL("the push was sent");
    } catch (const std::out_of_range &thrown) {
        QCOMPARE(text(thrown.what()), error);
    }
    // The values have to be checked before anything is sent, so a refused push leaves no signal
    // behind, not even a partial one.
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
    // A string is never taken for bytes, whatever it contains; the field wants a binary value. The
    // next row checks the opposite direction.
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
    // True means that the event belongs to the module, not that it succeeded: the rows with wrong
    // data return true as well and leave an "error" in the request.
    QVERIFY(module.onMessage("store", request));
    // The answer is written into the request object, so once the members that were sent are gone,
    // only "response" or "error" is left to compare.
    request.erase("module");
    request.erase("event");
    request.erase("data");
    QCOMPARE(QString::fromStdString(request.dump()), QString::fromStdString(answer.dump()));
}

void tst_Typed::stringsAreMovedOutOfTheRequest()
{
    // 1000 characters are far more than a std::string keeps inside itself, so the text lies in a
    // heap buffer whose address survives a move. With a short string the addresses would differ
    // even after a move.
    const std::string longText(1000, 'x');
    json request{{"event", "add"}, {"data", {{"text", longText}, {"tags", {longText}}}}};
    const char *textBuffer = request["data"]["text"].get_ref<const std::string &>().data();
    const char *tagBuffer = request["data"]["tags"][0].get_ref<const std::string &>().data();
    QVERIFY(notes->onMessage("add", request));
    // Cast to void pointers because QCOMPARE compares char pointers by their text, and a copy with
    // the same text would then pass.
    QCOMPARE(static_cast<const void *>(notes->lastText), static_cast<const void *>(textBuffer));
    QCOMPARE(static_cast<const void *>(notes->lastTag), static_cast<const void *>(tagBuffer));
}

// What Pending::resolve, progress, push and broadcast are given with std::move is written as
// a value without a copy of its bytes: they are held once.
void tst_Typed::binaryIsMovedIntoTheValue()
{
    // The thumbnail has the subtype 5 and the bytes have none, so that the checks at the end can
    // tell whether a subtype is kept and whether one is made up. Two bytes are enough here, since
    // a std::vector has no buffer inside itself.
    shapes::Attachment attachment{"a", json::binary_t(std::vector<std::uint8_t>(1000, 7)),
                                  json::binary_t(std::vector<std::uint8_t>{1, 2}, 5)};
    // The addresses have to be noted before the move, because the attachment no longer holds its
    // buffers afterwards.
    const void *bytes = attachment.bytes.data();
    const void *thumbnail = attachment.thumbnail->data();
    json written;
    korvel::detail::Problem problem;
    QVERIFY(korvel::detail::writeData<shapes::Attachment>(std::move(attachment), written, problem));
    QCOMPARE(static_cast<const void *>(written["bytes"].get_binary().data()), bytes);
    QCOMPARE(static_cast<const void *>(written["thumbnail"].get_binary().data()), thumbnail);
    QCOMPARE(written["thumbnail"].get_binary().subtype(), std::uint64_t(5));
    QVERIFY(!written["bytes"].get_binary().has_subtype());
}

void tst_Typed::streamsFromThePage_data()
{
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("got");

    // Builds a binary value with a subtype, which is what sets a stream apart from plain bytes.
    const auto bytes = [](const std::string &content, std::uint64_t subtype) {
        return json::binary(std::vector<std::uint8_t>(content.begin(), content.end()), subtype);
    };
    // The subtype is that of a page's stream, but the ticket is unknown. This value gets past the
    // check of its kind and fails only when the stream is looked up.
    const json gone = bytes("no-such-ticket", korvel::transport::pageStreamSubtype);
    const auto row = [](const char *name, const json &data, const char *at, const char *got) {
        QTest::newRow(name) << data << text(at) << text(got);
    };
    row("missing", {{"name", "a"}}, "/body", "missing");
    row("a string", {{"name", "a"}, {"body", "AAE="}}, "/body", "a string");
    row("binary data", {{"name", "a"}, {"body", json::binary({0, 1})}}, "/body", "binary data");
    // A host's stream goes to the page and cannot come back as one of the page's own: its subtype
    // makes it count as plain binary data.
    row("a host's stream",
        {{"name", "a"}, {"body", bytes("key 1", korvel::transport::hostStreamSubtype)}}, "/body",
        "binary data");
    row("a page's stream that is gone", {{"name", "a"}, {"body", gone}}, "/body",
        "a stream that is gone");
    // The null preview is accepted as empty, so the error is about the body.
    row("null optional", {{"name", "a"}, {"preview", nullptr}, {"body", 1}}, "/body", "1");
    // Both members are wrong here. The preview is reported because KORVEL_FIELDS lists it before
    // the body; the order of that list decides, not the order in the struct.
    row("optional of the wrong type", {{"name", "a"}, {"preview", true}, {"body", gone}},
        "/preview", "a boolean");
}

// Page streams are placed by the byte transport: the module gets the request as the dispatcher
// hands it over, and refuses what is not a stream that it can take.
void tst_Typed::streamsFromThePage()
{
    QFETCH(json, data);
    QFETCH(QString, at);
    QFETCH(QString, got);
    json request{{"module", "shapes"}, {"event", "pipe"}, {"data", data}};
    QVERIFY(shapesModule->onMessage("pipe", request));
    const json expected{{"message", "invalid request data at " + at.toStdString() +
                                        ": expected a stream, got " + got.toStdString()},
                        {"path", at.toStdString()}};
    // value() with a default gives null if there is no error, so a missing refusal shows up as a
    // readable difference and not as an exception.
    QCOMPARE(QString::fromStdString(request.value("error", json()).dump()),
             QString::fromStdString(expected.dump()));
    QVERIFY(!request.contains("response"));
}

// The reply holds the value that stands for the host's stream; the library took the source.
void tst_Typed::streamToThePage()
{
    json request{{"module", "shapes"}, {"event", "fetch"}, {"data", "hello"}};
    QVERIFY(shapesModule->onMessage("fetch", request));
    QVERIFY2(!request.contains("error"), request.dump().c_str());
    QCOMPARE(request["response"]["name"], json("text"));
    const json &body = request["response"]["body"];
    QVERIFY(body.is_binary());
    QVERIFY(body.get_binary().has_subtype());
    QCOMPARE(body.get_binary().subtype(), korvel::transport::hostStreamSubtype);
    // the value names the stream as "<key> <size>"
    const std::string name(body.get_binary().begin(), body.get_binary().end());
    // The size follows the last space, hence rfind: "hello" has 5 bytes.
    QCOMPARE(QString::fromStdString(name.substr(name.rfind(' ') + 1)), QStringLiteral("5"));
}

// For the empty text the handler answers with a stream that has no source. That is an error of the
// reply, not of the request, and is reported at the member that holds the stream.
void tst_Typed::streamToThePageWithoutSource()
{
    json request{{"module", "shapes"}, {"event", "fetch"}, {"data", ""}};
    QVERIFY(shapesModule->onMessage("fetch", request));
    QCOMPARE(QString::fromStdString(request.value("error", json()).dump()),
             text(R"({"message":"invalid reply data at /body: expected a stream, got no source",)"
                  R"("path":"/body"})"));
}

// The macro's main() creates the application object that event processing needs. The .moc file is
// included because a class with Q_OBJECT is defined in this source file, and it has to follow the
// class.
QTEST_MAIN(tst_Typed)
#include "tst_typed.moc"
