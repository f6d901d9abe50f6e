// Binary values and long texts on the channel, as the page sees them on msgToQt and signalToWeb,
// and the tickets behind them: usable once, bound to their dispatcher, revoked with its document
// and once their time is up. The byte path itself is a stand-in here: what it would carry is
// taken from the tickets directly.

#include "BytesModule.h"

#include "bridge/dispatchparts.h"
#include "qtcompat.h"

#include <WebEventDispatch.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

using nlohmann::json;
namespace transport = korvel::transport;

namespace {

// The byte path of a view, without the view: everything may be fetched, every upload is
// expected on port 4242, and what is dropped is noted.
class StandInLink : public transport::Link
{
public:
    // Lets replies offer values by ticket. A page without this link gets "binary transfer
    // unavailable" for any value above the inline limit.
    bool servesOffers() const override { return true; }
    // The fixed port comes back in the reply to an upload request, so the expected texts can spell
    // out 4242.
    quint16 expectUpload(const std::string &, std::size_t) override { return 4242; }
    void dropUploads(const std::vector<std::string> &tickets) override
    {
        // Appends instead of replacing, so a test can compare everything dropped so far, over
        // several calls, with the exact list it expects.
        dropped.insert(dropped.end(), tickets.begin(), tickets.end());
    }
    // Called with the transfers when the link is set, and with null once they let go of it, so the
    // pointer shows which side still holds the other.
    void serve(transport::Transfers *transfers) override { served = transfers; }

    std::vector<std::string> dropped;
    transport::Transfers *served = nullptr;
};

// A dispatcher with the module "bytes", and with the stand-in byte path when linked.
struct Page
{
    // With linked false the transfers get no link at all, which is how the rows "without a byte
    // path" come about.
    explicit Page(bool linked = true)
        : module(new BytesModule)
    {
        dispatch.addEventModule(module);
        if (linked)
            transfers().setLink(&link);
    }

    QString reply(const QString &request) { return dispatch.msgToQt(request); }

    // A receipt for \a bytes, as if the page had uploaded them.
    std::string receiptFor(const json::binary_t &bytes)
    {
        // Reserves one upload of exactly this size under a limit of 64 MiB and completes it at
        // once. The reservation is used unchecked, so callers need a linked page and a value below
        // that limit. The result is the receipt from uploaded, not the ticket that was reserved.
        const auto reservation = transfers().reserveUploads({bytes.size()}, 64 << 20);
        return transfers().uploaded(reservation->tickets.front(), bytes);
    }

    // Reaches the same transfers that the dispatcher uses for its replies, so a ticket found in a
    // reply text can be taken here directly.
    transport::Transfers &transfers() { return korvel::DispatchParts::of(&dispatch)->transfers; }

    // declared before the dispatcher, which tells it what it drops as it goes
    StandInLink link;
    WebEventDispatch dispatch;
    BytesModule *const module;
};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The answer to {"accept":"text"}: the sizes of the byte path that the page's client goes by.
const char *const accepted =
    R"({"limits":{"inlineBinary":65536,"longText":1048576,"streamWindow":8388608,"uploadMessage":1048576}})";

// \a wire with every ticket written "T" and every long base64 text "B64".
QString masked(QString wire)
{
    // Tickets differ from run to run, so they are replaced before comparing. Any quoted run of
    // exactly 32 lowercase hex digits counts as one.
    static const QRegularExpression ticket(QStringLiteral("\"[0-9a-f]{32}\""));
    // From 64 characters on, base64 is shortened to keep expected texts readable. Short values
    // stay as they are and are compared exactly; 65536 bytes make 87384 characters and are masked.
    static const QRegularExpression longBase64(
        QStringLiteral("\"base64\":\"[A-Za-z0-9+/=]{64,}\""));
    return wire.replace(ticket, QStringLiteral("\"T\""))
        .replace(longBase64, QStringLiteral("\"base64\":\"B64\""));
}

QStringList received(const QSignalSpy &spy)
{
    // Builds the list afresh from the spy on each call, so a QTRY_COMPARE around it sees messages
    // that arrive while it waits.
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << masked(arguments.first().toString());
    return texts;
}

// The ticket in a text that names one.
std::string ticketIn(const QString &wire)
{
    // Takes the first ticket if there are several, without its quotes. A text that names none
    // gives an empty string, which then fails in the check that uses it.
    static const QRegularExpression ticket(QStringLiteral("\"([0-9a-f]{32})\""));
    return ticket.match(wire).captured(1).toStdString();
}

using Action = std::function<void(Page &)>;

} // namespace

// Lets a data row hold an Action and QFETCH read it back. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class WireTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the slot ending in _data first and then runs the slot of the same name once for
    // each row it added, so the two names must stay in step.
    void replies_data();
    void replies();
    void laterMessagesAndPushes_data();
    void laterMessagesAndPushes();
    void textsToTheDispatcher_data();
    void textsToTheDispatcher();
    void binaryValuesOfRequests_data();
    void binaryValuesOfRequests();
    void ticketsAreUsedOnceByTheirOwnPage();
    void ticketsGoWithTheirDocument();
    void ticketsGoWhenTheirTimeIsUp();
    void linkAndTransfersLetGoOfEachOther();
    void uploadLimitCountsWhatThePageHolds();
    void longTextsTakeTheBytePath();
    void textsTooLongForTheChannelFailClearly();
    void waitingLimitCountsWhatThePageHasNotFetched_data();
    void waitingLimitCountsWhatThePageHasNotFetched();
};

void WireTest::replies_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("no binary value: the text as before")
        << false << text(R"({"module":"bytes","event":"expand","data":{"a":[1,"x"]}})")
        << text(R"({"data":{"a":[1,"x"]}})");
    // In "bytes:3:1" the first number is the size. The value leaves a null at its place in the
    // data, and the list "binary" says by JSON Pointer where it belongs.
    QTest::newRow("inline") << false
                            << text(R"({"module":"bytes","event":"expand","data":"bytes:3:1"})")
                            << text(R"({"binary":[{"at":"/data","base64":"ASA/"}],"data":null})");
    // Objects keep their keys sorted, so "a/b" comes before "~" although the request has them the
    // other way round. In the pointers "/" within a key is written ~1 and "~" is written ~0. An
    // empty value still gets its entry, with empty base64.
    QTest::newRow("nested, in document order, escaped")
        << false
        << text(
               R"({"module":"bytes","event":"expand","data":{"~":"bytes:0:0","a/b":[1,"bytes:1:0"]}})")
        << text(
               R"({"binary":[{"at":"/data/a~1b/1","base64":"AA=="},{"at":"/data/~0","base64":""}],)"
               R"("data":{"a/b":[1,null],"~":null}})");
    // Pointers start at the root of the reply, so a value in a failure is found under /error
    // instead of /data.
    QTest::newRow("in a failure")
        << false << text(R"({"module":"bytes","event":"fail-expanded","data":{"x":"bytes:4:2"}})")
        << text(R"({"binary":[{"at":"/error/x","base64":"AiFAXw=="}],"error":{"x":null}})");
    // The inline limit is inclusive: 65536 bytes still travel as base64 within the text, and the
    // next row shows 65537 going by ticket.
    QTest::newRow("the largest inline value")
        << false << text(R"({"module":"bytes","event":"expand","data":"bytes:65536:0"})")
        << text(R"({"binary":[{"at":"/data","base64":"B64"}],"data":null})");
    QTest::newRow("one byte more goes by ticket")
        << true << text(R"({"module":"bytes","event":"expand","data":"bytes:65537:0"})")
        << text(R"({"binary":[{"at":"/data","ticket":"T"}],"data":null})");
    // One value that can't be carried fails the whole reply; the page gets no data with a hole in
    // it.
    QTest::newRow("by ticket, without a byte path")
        << false << text(R"({"module":"bytes","event":"expand","data":["bytes:65537:0"]})")
        << text(R"({"error":"binary transfer unavailable"})");
    // Goes both ways: the inline bytes are put in place of the null before the module sees the
    // data, and taken out again when it answers with them.
    QTest::newRow("the request's own binary value echoed")
        << false
        << text(
               R"({"module":"bytes","event":"echo","data":null,"binary":[{"at":"/data","base64":"ASA/"}]})")
        << text(R"({"binary":[{"at":"/data","base64":"ASA/"}],"data":null})");
}

void WireTest::replies()
{
    QFETCH(bool, linked);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Page page(linked);
    QCOMPARE(masked(page.reply(request)), reply);
}

void WireTest::laterMessagesAndPushes_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("messages");

    // The returned lambda holds its own copy of the request, since it runs long after the row was
    // added. Rows wrap it in Action because the type streamed in must be the column's type, not
    // that of the lambda.
    const auto request = [](const char *utf8) {
        return [request = text(utf8)](Page &page) { page.reply(request); };
    };
    // A later answer comes as a signal, not as the return value of msgToQt. It repeats the
    // request's id as "reply", which is how the page can match it to the request.
    QTest::newRow("later answer from a worker thread")
        << false
        << Action(request(R"({"module":"bytes","event":"expand-later","data":"bytes:3:1","id":7})"))
        << QStringList{text(
               R"({"binary":[{"at":"/data","base64":"ASA/"}],"data":null,"module":"bytes","reply":7})")};
    QTest::newRow("later answer by ticket")
        << true
        << Action(request(
               R"({"module":"bytes","event":"expand-later","data":["bytes:70000:1"],"id":7})"))
        << QStringList{text(
               R"({"binary":[{"at":"/data/0","ticket":"T"}],"data":[null],"module":"bytes","reply":7})")};
    // The failure still names the module and the id, so the page can settle the request that is
    // waiting for it.
    QTest::newRow("later answer by ticket, without a byte path")
        << false
        << Action(request(
               R"({"module":"bytes","event":"expand-later","data":"bytes:70000:1","id":7})"))
        << QStringList{
               text(R"({"error":"binary transfer unavailable","module":"bytes","reply":7})")};
    // Two messages are expected in this order: the progress notice with its own binary list, then
    // the final answer without data. The id is a string here and a number elsewhere; both come
    // back unchanged.
    QTest::newRow("progress")
        << false
        << Action(request(
               R"({"module":"bytes","event":"expand-progress","data":{"p":"bytes:1:0"},"id":"p"})"))
        << QStringList{
               text(
                   R"({"binary":[{"at":"/data/p","base64":"AA=="}],"data":{"p":null},"module":"bytes","progress":"p"})"),
               text(R"({"module":"bytes","reply":"p"})")};
    // A push answers no request, so it has an event name and no "reply".
    QTest::newRow("push")
        << false << Action([](Page &page) {
               page.module->send("e", json::binary({1, 2}));
           })
        << QStringList{text(
               R"({"binary":[{"at":"/data","base64":"AQI="}],"data":null,"event":"e","module":"bytes"})")};
    // A broadcast differs from a push in naming "*" as its module. Its value of 70000 bytes is
    // above the inline limit and takes a ticket like one in a reply.
    QTest::newRow("broadcast by ticket")
        << true << Action([](Page &page) {
               page.module->broadcast("e", {{"big", bytes::expand("bytes:70000:0")}});
           })
        << QStringList{text(
               R"({"binary":[{"at":"/data/big","ticket":"T"}],"data":{"big":null},"event":"e","module":"*"})")};
}

void WireTest::laterMessagesAndPushes()
{
    QFETCH(bool, linked);
    QFETCH(Action, action);
    QFETCH(QStringList, messages);
    Page page(linked);
    // The spy has to be in place before the action runs, or messages emitted during the action
    // itself would be missed.
    QSignalSpy spy(&page.dispatch, &WebEventDispatch::signalToWeb);
    action(page);
    // Keeps the event loop running until the lists match or the time runs out, as some answers
    // arrive after the action has returned.
    QTRY_COMPARE(received(spy), messages);
}

void WireTest::textsToTheDispatcher_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // The answer to a text without a module that is not a well-formed request to the dispatcher
    // itself. The malformed rows below fall through to it and get no error of their own.
    const QString needModule = text(R"({"error":"need module name"})");
    QTest::newRow("accept texts by ticket")
        << true << text(R"({"accept":"text"})") << text(accepted);
    // The answer is the same with and without a link: accepting texts by ticket does not depend on
    // a byte path being there at that moment.
    QTest::newRow("accept texts by ticket, without a byte path")
        << false << text(R"({"accept":"text"})") << text(accepted);
    QTest::newRow("accept something else") << true << text(R"({"accept":"bytes"})") << needModule;
    // One ticket for each size listed, and a single port for all of them.
    QTest::newRow("upload") << true << text(R"({"upload":[1,70000]})")
                            << text(R"({"upload":{"port":4242,"tickets":["T","T"]}})");
    QTest::newRow("upload, without a byte path")
        << false << text(R"({"upload":[1]})") << text(R"({"error":"binary transfer unavailable"})");
    // 268435456 is 256 << 20, so the two sizes together are one byte more than that. The request
    // is refused as a whole, with no ticket for either size.
    QTest::newRow("upload over the limit") << true << text(R"({"upload":[268435456,1]})")
                                           << text(R"({"error":"request is too large"})");
    QTest::newRow("upload of nothing") << true << text(R"({"upload":[]})") << needModule;
    QTest::newRow("upload of a negative size") << true << text(R"({"upload":[-1]})") << needModule;
    QTest::newRow("upload of a fraction") << true << text(R"({"upload":[1.5]})") << needModule;
    QTest::newRow("upload of a string") << true << text(R"({"upload":"1"})") << needModule;
    // A text that names a module is passed to that module, whatever other members it has; the
    // error here is that of a request without an event.
    QTest::newRow("upload to a module is an ordinary request")
        << true << text(R"({"module":"bytes","upload":[1]})")
        << text(R"({"error":" have not any handler"})");
    // The form is right but no upload is behind it, so this error differs from the next row, where
    // a number is not taken as a receipt at all.
    QTest::newRow("text of an unknown receipt")
        << true << text(R"({"text":"0123456789abcdef0123456789abcdef"})")
        << text(R"({"error":"binary value is not available"})");
    QTest::newRow("text that is not a receipt") << true << text(R"({"text":5})") << needModule;
}

void WireTest::textsToTheDispatcher()
{
    QFETCH(bool, linked);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Page page(linked);
    QCOMPARE(masked(page.reply(request)), reply);
}

void WireTest::binaryValuesOfRequests_data()
{
    QTest::addColumn<QString>("request"); // "R" stands for the receipt of bytes:4:2
    QTest::addColumn<QString>("reply");

    const QString malformed = text(R"({"error":"request has malformed binary values"})");
    const QString notAvailable = text(R"({"error":"binary value is not available"})");
    // Both parts are filled in by one call of arg, so a percent sign in the data could not be
    // taken for the second placeholder.
    const auto describe = [](const char *data, const char *binary) {
        return QStringLiteral(R"({"module":"bytes","event":"describe","data":%1,"binary":%2})")
            .arg(text(data), text(binary));
    };
    // The module answers with a string in place of each binary value, opening with its size, so
    // the reply shows both where the bytes were put and how many there were.
    QTest::newRow("inline") << describe(R"({"x":null})", R"([{"at":"/data/x","base64":"ASA/"}])")
                            << text(R"({"data":{"x":"bytes:3:319e821"}})");
    QTest::newRow("the whole data") << describe("null", R"([{"at":"/data","base64":"ASA/"}])")
                                    << text(R"({"data":"bytes:3:319e821"})");
    QTest::newRow("uploaded") << describe(R"([0,null])", R"([{"at":"/data/1","ticket":"R"}])")
                              << text(R"({"data":[0,"bytes:4:e03f4e81"]})");
    // An empty list is valid and leaves a null in the data as a plain null.
    QTest::newRow("no places") << describe(R"({"x":null})", "[]") << text(R"({"data":{"x":null}})");
    QTest::newRow("escaped keys") << describe(R"({"a/b":{"~":null}})",
                                              R"([{"at":"/data/a~1b/~0","base64":""}])")
                                  << text(R"({"data":{"a/b":{"~":"bytes:0:811c9dc5"}}})");

    QTest::newRow("not a list") << describe(R"({"x":null})", R"({"at":"/data/x","base64":""})")
                                << malformed;
    QTest::newRow("a place that is no object") << describe(R"({"x":null})", "[1]") << malformed;
    QTest::newRow("no pointer") << describe(R"({"x":null})", R"([{"base64":""}])") << malformed;
    // An entry may hold its pointer and one source of bytes and nothing more; an extra member is
    // refused, not ignored.
    QTest::newRow("a member more")
        << describe(R"({"x":null})", R"([{"at":"/data/x","base64":"","size":0}])") << malformed;
    QTest::newRow("bytes inline and uploaded")
        << describe(R"({"x":null})", R"([{"at":"/data/x","base64":"","ticket":"R"}])") << malformed;
    // Pointers are resolved from the root of the request, yet only /data and what lies below it
    // may be filled. Otherwise an entry could replace the module name or the id.
    QTest::newRow("outside the data: module")
        << describe("null", R"([{"at":"/module","base64":""}])") << malformed;
    QTest::newRow("outside the data: id")
        << describe("null", R"([{"at":"/id","base64":""}])") << malformed;
    QTest::newRow("outside the data: the request")
        << describe("null", R"([{"at":"","base64":""}])") << malformed;
    // "/datax" begins with the same characters as "/data", so comparing the start of the string is
    // not enough; the first step of the pointer must be exactly "data".
    QTest::newRow("outside the data: a sibling")
        << describe("null", R"([{"at":"/datax","base64":""}])") << malformed;
    // Bytes may only take the place of a null. A value that is already there is not overwritten,
    // and the next row shows that a missing member is not created.
    QTest::newRow("a place that holds a value")
        << describe(R"({"x":1})", R"([{"at":"/data/x","base64":""}])") << malformed;
    QTest::newRow("a place that does not exist")
        << describe(R"({"x":null})", R"([{"at":"/data/y","base64":""}])") << malformed;
    // JSON Pointer knows the escapes ~0 and ~1 and no others.
    QTest::newRow("a pointer that does not parse")
        << describe(R"({"x":null})", R"([{"at":"/data/~2","base64":""}])") << malformed;
    // In JSON Pointer "-" means the element after the last one. Accepting it would let an entry
    // lengthen the array.
    QTest::newRow("past the end of an array")
        << describe("[null]", R"([{"at":"/data/-","base64":""}])") << malformed;
    QTest::newRow("an index with a leading zero")
        << describe("[null]", R"([{"at":"/data/00","base64":""}])") << malformed;
    // The index does not fit into 64 bits, and must come out as a malformed request instead of
    // wrapping round or throwing out of the dispatcher.
    QTest::newRow("an index beyond any size")
        << describe("[null]", R"([{"at":"/data/99999999999999999999999","base64":""}])")
        << malformed;
    QTest::newRow("one place twice")
        << describe(R"({"x":null})",
                    R"([{"at":"/data/x","base64":""},{"at":"/data/x","base64":""}])")
        << malformed;
    QTest::newRow("not base64") << describe(R"({"x":null})", R"([{"at":"/data/x","base64":"@@"}])")
                                << malformed;
    QTest::newRow("an unknown receipt")
        << describe(R"({"x":null})",
                    R"([{"at":"/data/x","ticket":"0123456789abcdef0123456789abcdef"}])")
        << notAvailable;
    // The first entry uses up the receipt, so the second finds nothing and the whole request
    // fails.
    QTest::newRow("a receipt used twice")
        << describe(R"({"x":null,"y":null})",
                    R"([{"at":"/data/x","ticket":"R"},{"at":"/data/y","ticket":"R"}])")
        << notAvailable;
    QTest::newRow("to a module that does not exist")
        << text(R"({"module":"nobody","data":null,"binary":[{"at":"/data","base64":""}]})")
        << text(R"({"error":"can't find module handler"})");
}

void WireTest::binaryValuesOfRequests()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Page page;
    const std::string receipt = page.receiptFor(bytes::pattern(4, 2));
    // Replaces "R" together with its quotes, which leaves other letters R alone, and replaces each
    // occurrence, so the row with a receipt used twice names the same one in both entries.
    request.replace(QStringLiteral("\"R\""), QString::fromStdString('"' + receipt + '"'));
    QCOMPARE(page.reply(request), reply);
}

void WireTest::ticketsAreUsedOnceByTheirOwnPage()
{
    Page own, other;
    const std::string ticket =
        ticketIn(own.reply(text(R"({"module":"bytes","event":"expand","data":"bytes:70000:1"})")));
    // The wrong page tries first: its failure must not use up the ticket, which the next line
    // still takes with success.
    QVERIFY(!other.transfers().takeOffer(ticket));
    const auto bytes = own.transfers().takeOffer(ticket);
    QVERIFY(bytes);
    QCOMPARE(bytes->size, std::size_t(70000));
    QVERIFY(!own.transfers().takeOffer(ticket));

    // The local variable named bytes does not hide the namespace here, as a name before :: is
    // looked up among namespaces and types only.
    const std::string receipt = own.receiptFor(bytes::pattern(4, 2));
    QVERIFY(!other.transfers().takeUpload(receipt));
    QVERIFY(own.transfers().takeUpload(receipt));
    QVERIFY(!own.transfers().takeUpload(receipt));
}

void WireTest::ticketsGoWithTheirDocument()
{
    Page page;
    // Sets the state that the last check of this test expects to be gone after the revocation.
    page.reply(text(R"({"accept":"text"})"));
    const std::string offered =
        ticketIn(page.reply(text(R"({"module":"bytes","event":"expand","data":"bytes:70000:1"})")));
    const std::string receipt = page.receiptFor(bytes::pattern(4, 2));
    const std::string expected = ticketIn(page.reply(text(R"({"upload":[10]})")));

    page.transfers().revoke();
    QVERIFY(!page.transfers().takeOffer(offered));
    QVERIFY(!page.transfers().takeUpload(receipt));
    // The link hears of the upload still expected, and of nothing else: the offer was not its
    // ticket, and the receipt's upload had already arrived.
    QCOMPARE(page.link.dropped, std::vector<std::string>{expected});
    // Bytes that arrive after the revocation are given no receipt, which shows as an empty string.
    QVERIFY(page.transfers().uploaded(expected, bytes::pattern(10, 0)).empty());
    QVERIFY(!page.transfers().readsTextsByTicket());
}

void WireTest::ticketsGoWhenTheirTimeIsUp()
{
    Page page;
    // Taken before any ticket exists, so each ticket ends at or slightly after this time plus the
    // lifetime. The margins of one second below absorb the difference without the test having to
    // wait.
    const auto now = std::chrono::steady_clock::now();
    const std::string offered =
        ticketIn(page.reply(text(R"({"module":"bytes","event":"expand","data":"bytes:70000:1"})")));
    const std::string expected = ticketIn(page.reply(text(R"({"upload":[10]})")));
    const std::string receipt = page.receiptFor(bytes::pattern(4, 2));

    page.transfers().expire(now + transport::ticketLifetime - std::chrono::seconds(1));
    // Asks only the link, since taking the offer or the receipt to see whether it is still there
    // would use it up.
    QVERIFY(page.link.dropped.empty());
    page.transfers().expire(now + transport::ticketLifetime + std::chrono::seconds(1));
    QVERIFY(!page.transfers().takeOffer(offered));
    QVERIFY(!page.transfers().takeUpload(receipt));
    QCOMPARE(page.link.dropped, std::vector<std::string>{expected});
}

// The link and a dispatcher's transfers hold each other: whichever ends first lets go of the other,
// and uploads that a link no longer serves end with it.
void WireTest::linkAndTransfersLetGoOfEachOther()
{
    Page page;
    QCOMPARE(page.link.served, &page.transfers());
    const std::string expected = ticketIn(page.reply(text(R"({"upload":[10]})")));
    page.transfers().setLink(nullptr);
    QVERIFY(!page.link.served);
    QCOMPARE(page.link.dropped, std::vector<std::string>{expected});
    QVERIFY(page.transfers().uploaded(expected, bytes::pattern(10, 0)).empty());
    QCOMPARE(page.reply(text(R"({"module":"bytes","event":"expand","data":"bytes:70000:1"})")),
             text(R"({"error":"binary transfer unavailable"})"));

    // Declared outside the block so that it lives on when the dispatcher ends; the transfers must
    // then have cleared its pointer to them.
    StandInLink outliving;
    {
        WebEventDispatch gone;
        korvel::DispatchParts::of(&gone)->transfers.setLink(&outliving);
        QVERIFY(outliving.served);
    }
    QVERIFY(!outliving.served);
    QVERIFY(!korvel::DispatchParts::of(nullptr));
}

void WireTest::uploadLimitCountsWhatThePageHolds()
{
    Page page;
    const QString tooLarge = text(R"({"error":"request is too large"})");
    page.dispatch.setMaxUploadBytes(100);
    QCOMPARE(page.dispatch.getMaxUploadBytes(), qint64(100));
    const std::string ticket = ticketIn(page.reply(text(R"({"upload":[60]})")));
    // The reservation counts before a byte has arrived: 60 + 50 = 110 is over 100.
    QCOMPARE(page.reply(text(R"({"upload":[50]})")), tooLarge);
    const std::string receipt = page.transfers().uploaded(ticket, bytes::pattern(60, 0));
    // Arriving does not free anything: the 60 bytes are held until their receipt is used, and 60 +
    // 41 = 101 is still one too many.
    QCOMPARE(page.reply(text(R"({"upload":[41]})")), tooLarge);
    QCOMPARE(
        page.reply(
            QStringLiteral(
                R"({"module":"bytes","event":"describe","data":null,"binary":[{"at":"/data","ticket":"%1"}]})")
                .arg(QString::fromStdString(receipt))),
        QString::fromStdString(json{{"data", bytes::describe(bytes::pattern(60, 0))}}.dump()));
    // The request above used the receipt and freed its 60 bytes, so 41 + 59 = 100 fits, the limit
    // itself being allowed.
    QCOMPARE(masked(page.reply(text(R"({"upload":[41,59]})"))),
             text(R"({"upload":{"port":4242,"tickets":["T","T"]}})"));
}

void WireTest::longTextsTakeTheBytePath()
{
    Page page;
    // One character more than the longText limit of 1048576. Until the page has accepted texts by
    // ticket, the reply goes through the channel even so.
    const std::string longText((1 << 20) + 1, 'x');
    const QString request = QString::fromStdString(
        json{{"module", "bytes"}, {"event", "echo"}, {"data", longText}}.dump());
    const QString reply = QString::fromStdString(json{{"data", longText}}.dump());
    QCOMPARE(page.reply(request), reply);

    QCOMPARE(page.reply(text(R"({"accept":"text"})")), text(accepted));
    const QString byTicket = page.reply(request);
    QCOMPARE(masked(byTicket), text(R"({"text":"T"})"));
    const auto offered = page.transfers().takeOffer(ticketIn(byTicket));
    QVERIFY(offered);
    QCOMPARE(QString::fromUtf8(offered->data, int(offered->size)), reply);

    // the request's own text uploaded, cut at a NUL as the channel's texts are
    std::string uploadedText = request.toStdString() + std::string(1, '\0') + "ignored";
    const std::string receipt = page.receiptFor(
        json::binary_t(std::vector<std::uint8_t>(uploadedText.begin(), uploadedText.end())));
    // The text behind the receipt is handled as if the page had sent it directly; as its reply is
    // long too, that goes by ticket in turn.
    const QString textReply =
        page.reply(QStringLiteral(R"({"text":"%1"})").arg(QString::fromStdString(receipt)));
    QCOMPARE(masked(textReply), text(R"({"text":"T"})"));
    // The reply is plain ASCII, so its length in characters is also its length in bytes. The offer
    // lives until the end of the full expression, by which time the string has copied its bytes.
    QCOMPARE(QString::fromStdString(
                 std::string(page.transfers().takeOffer(ticketIn(textReply))->data, reply.size())),
             reply);

    // an uploaded text names no other upload
    const std::string inner = page.receiptFor(bytes::pattern(4, 2));
    const std::string outerText = R"({"text":")" + inner + R"("})";
    const std::string outer = page.receiptFor(
        json::binary_t(std::vector<std::uint8_t>(outerText.begin(), outerText.end())));
    // The inner text names a receipt that exists, yet it is treated as a text without a module.
    // This keeps one upload from leading on to another.
    QCOMPARE(page.reply(QStringLiteral(R"({"text":"%1"})").arg(QString::fromStdString(outer))),
             text(R"({"error":"need module name"})"));

    // a new document reads texts from the channel again
    page.transfers().revoke();
    // Revoking also forgets that texts were accepted by ticket, so the long reply is back in the
    // channel until the page asks again.
    QCOMPARE(page.reply(request), reply);
}

void WireTest::textsTooLongForTheChannelFailClearly()
{
    Page page;
    QSignalSpy spy(&page.dispatch, &WebEventDispatch::signalToWeb);
    // The frame {"data":""} takes 11 characters, so a text of this length makes a reply of exactly
    // the channel's limit, and one character more is too long.
    const std::size_t fits = korvel::qtcompat::channelTextLimit - std::strlen(R"({"data":""})");
    QCOMPARE(page.reply(QStringLiteral(R"({"module":"bytes","event":"text","data":%1})").arg(fits))
                 .size(),
             int(korvel::qtcompat::channelTextLimit));
    QCOMPARE(
        page.reply(QStringLiteral(R"({"module":"bytes","event":"text","data":%1})").arg(fits + 1)),
        text(R"({"error":"reply is too large"})"));
    page.reply(QStringLiteral(R"({"module":"bytes","event":"text-later","data":%1,"id":1})")
                   .arg(fits + 1));
    QTRY_COMPARE(received(spy),
                 QStringList{text(R"({"error":"reply is too large","module":"bytes","reply":1})")});
    // Has to come before the call that warns. It also makes the warning a requirement, since
    // QtTest fails a test whose announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         "Korvel: a message to the page was not sent: reply is too large");
    page.module->send("e", std::string(korvel::qtcompat::channelTextLimit, 'x'));
    // The one message is the failed later answer from above; the push added none.
    QCOMPARE(spy.size(), 1);
}

void WireTest::waitingLimitCountsWhatThePageHasNotFetched_data()
{
    QTest::addColumn<QString>("freedBy");

    QTest::newRow("the page fetching a value") << "fetch";
    QTest::newRow("the tickets' time running out") << "expiry";
    QTest::newRow("the document going") << "revocation";
}

void WireTest::waitingLimitCountsWhatThePageHasNotFetched()
{
    QFETCH(QString, freedBy);
    Page page;
    QSignalSpy spy(&page.dispatch, &WebEventDispatch::signalToWeb);
    const QString byTicket = text(R"({"binary":[{"at":"/data","ticket":"T"}],"data":null})");
    const QString tooLarge = text(R"({"error":"reply is too large"})");
    const auto expand = [&page](int size) {
        return page.reply(
            QStringLiteral(R"({"module":"bytes","event":"expand","data":"bytes:%1:0"})").arg(size));
    };
    QCOMPARE(page.dispatch.getMaxWaitingBytes(), qint64(256) << 20);
    // Room for 210000 bytes, which the two replies below fill exactly: 140000 + 70000.
    page.dispatch.setMaxWaitingBytes(3 * 70000);
    QCOMPARE(page.dispatch.getMaxWaitingBytes(), qint64(3 * 70000));
    // Needed for the long text further down: only when accepted does it go by ticket and count
    // towards the waiting bytes.
    QCOMPARE(page.reply(text(R"({"accept":"text"})")), text(accepted));
    // Read before the first offer is made, so that a lifetime and one second later all of them
    // have run out.
    const auto filled = std::chrono::steady_clock::now();

    // up to the limit itself, every reply waits for the page
    const QString first = expand(2 * 70000);
    QCOMPARE(masked(first), byTicket);
    QCOMPARE(masked(expand(70000)), byTicket);
    // The smallest value that needs a ticket is refused once the room is full, and the page gets
    // an error instead of a ticket.
    QCOMPARE(expand(65537), tooLarge);
    QCOMPARE(
        page.reply(
            QStringLiteral(R"({"module":"bytes","event":"text","data":%1})").arg((1 << 20) + 1)),
        tooLarge);
    // inside the text, nothing waits
    QCOMPARE(masked(expand(65536)),
             text(R"({"binary":[{"at":"/data","base64":"B64"}],"data":null})"));

    // a later answer over the limit settles as a failure, and is no longer pending
    page.reply(text(R"({"module":"bytes","event":"expand-later","data":"bytes:65537:0","id":1})"));
    QTRY_COMPARE(received(spy),
                 QStringList{text(R"({"error":"reply is too large","module":"bytes","reply":1})")});
    // Shows that the failure really ended the request: nothing is left under its id to cancel.
    QCOMPARE(page.reply(text(R"({"cancel":1})")), text(R"({"error":"no pending request"})"));

    // a push or progress notice over the limit is not sent
    const char *warning = "Korvel: a message to the page was not sent: more bytes would wait for "
                          "the page to fetch them than setMaxWaitingBytes allows";
    // Each call covers one message, so it is repeated before the progress notice below, which
    // warns a second time.
    QTest::ignoreMessage(QtWarningMsg, warning);
    page.module->send("e", json::binary(bytes::pattern(65537, 0)));
    QTest::ignoreMessage(QtWarningMsg, warning);
    page.reply(
        text(R"({"module":"bytes","event":"expand-progress","data":"bytes:65537:0","id":2})"));
    // Skips the failed later answer from before. The progress notice was dropped, but the request
    // still gets its final answer.
    QTRY_COMPARE(received(spy).mid(1), QStringList{text(R"({"module":"bytes","reply":2})")});

    if (freedBy == QLatin1String("fetch")) {
        // Fetching the first value frees 140000 bytes and leaves 70000 waiting; the other two
        // branches leave none.
        QVERIFY(page.transfers().takeOffer(ticketIn(first)));
    } else if (freedBy == QLatin1String("expiry")) {
        page.transfers().expire(filled + transport::ticketLifetime + std::chrono::seconds(1));
    } else {
        page.transfers().revoke();
    }
    // Even with the least room freed, this value and the push after it fit: 70000 + 65537 + 65537
    // = 201074, below 210000.
    QCOMPARE(masked(expand(65537)), byTicket);
    page.module->send("e", json::binary(bytes::pattern(65537, 0)));
    // Compared without waiting, so the push must have been emitted by the time send returns. The
    // first two messages are those checked above.
    QCOMPARE(received(spy).mid(2),
             QStringList{text(R"({"binary":[{"at":"/data","ticket":"T"}],"data":null,"event":"e",)"
                              R"("module":"bytes"})")});
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(WireTest)
#include "tst_wire.moc"
