// The replies of msgToQt: every reply envelope, the routing's edge cases, malformed texts from
// the shared corpus, faulty modules and deep nesting.

#include "Bridge.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

using nlohmann::json;

// Makes the handler type usable as a column of the table in replies_data().
Q_DECLARE_METATYPE(MessageHandler)

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A module that writes the members of \a membersText into the request and returns \a taken.
MessageHandler answer(bool taken, const char *membersText = "{}")
{
    // Parsed once while the table is built, so a faulty literal shows up there and not during the
    // request. The lambda keeps its own copy.
    const json members = json::parse(membersText);
    return [taken, members](const std::string &, json &request) {
        // Members are set one by one, so those of the request stay unless they have the same name.
        // answer(true, {"response":0}) leaves "module" and "event" alone and adds "response".
        for (const auto &member : members.items())
            request[member.key()] = member.value();
        // false declines the event, even if members have been written before.
        return taken;
    };
}

// Overwrites the whole request instead of adding to it, so that the dispatcher finds something
// else than the object it handed out.
MessageHandler replaceRequest(const char *valueText)
{
    const json value = json::parse(valueText);
    return [value](const std::string &, json &request) {
        request = value;
        return true;
    };
}

// Keeps the pointer and not a copy, so the member name has to be a literal or live as long as the
// handler. Storing the bytes succeeds; nlohmann::json rejects them when the value is serialised.
MessageHandler invalidUtf8Under(const char *member)
{
    return [member](const std::string &, json &request) {
        request[member] = std::string("ok \xff\xfe");
        return true;
    };
}

MessageHandler throwStdException()
{
    // The return type is spelled out because a body without a return statement would be deduced as
    // void.
    return [](const std::string &, json &) -> bool { throw std::runtime_error("broken"); };
}

MessageHandler throwNonStd()
{
    // An int is not derived from std::exception, so a catch clause for that class alone would let
    // it through.
    return [](const std::string &, json &) -> bool { throw 42; };
}

// \a levels arrays nested in one another around \a inner.
QString nestedArrays(int levels, const QString &inner = QString())
{
    return QString(levels, QLatin1Char('[')) + inner + QString(levels, QLatin1Char(']'));
}

// nestedObjects(2) is {"a":{"a":0}}. The innermost 0 is a plain value and adds no level. Built in
// a loop, so that 100000 levels cost no stack.
QString nestedObjects(int levels)
{
    QString nested;
    for (int i = 0; i < levels; ++i)
        nested += QStringLiteral("{\"a\":");
    return nested + QStringLiteral("0") + QString(levels, QLatin1Char('}'));
}

// The data is inserted as it is, so it may be too deep or no JSON at all. The object around it
// adds one level of nesting to that of the data.
QString requestWithData(const QString &data, const char *event = nullptr)
{
    QString request = QStringLiteral("{\"module\":\"m\",");
    if (event)
        request += QStringLiteral("\"event\":\"") + text(event) + QStringLiteral("\",");
    return request + QStringLiteral("\"data\":") + data + QStringLiteral("}");
}

QString corpusDir()
{
    return QStringLiteral(KORVEL_TEST_DATA_DIR);
}

QString readCorpusFile(const QString &name)
{
    QFile file(corpusDir() + QLatin1Char('/') + name);
    // Stops the whole run. Returning an empty text would be worse: it gets the reply for invalid
    // JSON, which is what many files here expect, so a missing file could pass unnoticed.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read corpus file %s", qPrintable(name));
    // Bytes that are not valid UTF-8 become U+FFFD here, before the dispatcher sees them.
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Each row gets a Bridge of its own, so neither the handler nor the recorded calls of one request
// can affect the next.
class RoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void malformedCorpus_data();
    void malformedCorpus();
    void everyCorpusFileIsAnsweredWithAnObject_data();
    void everyCorpusFileIsAnsweredWithAnObject();
    void nesting_data();
    void nesting();
};

void RoutingTest::replies_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<MessageHandler>("handler");
    // what the module received, one entry per call; empty when no module was called
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("reply");

    const QStringList none;
    // Wraps the one call that a row expects. An entry reads "onMessage", the event name, a bar and
    // the request as the module received it, or "contextMenu" and the data.
    const auto onMessage = [](const char *call) { return QStringList{text(call)}; };

    // JSON null is treated as an object without members, unlike an array or a number, which get
    // "request is not a JSON object" in the corpus table.
    QTest::newRow("null request") << text("null") << answer(true) << none
                                  << text(R"({"error":"need module name"})");
    QTest::newRow("empty object") << text("{}") << answer(true) << none
                                  << text(R"({"error":"need module name"})");
    // A module member that is not a string counts as missing, so the reply differs from that for
    // an unknown name.
    QTest::newRow("module a number") << text(R"({"module":1})") << answer(true) << none
                                     << text(R"({"error":"need module name"})");
    QTest::newRow("module null") << text(R"({"module":null,"event":"e"})") << answer(true) << none
                                 << text(R"({"error":"need module name"})");
    QTest::newRow("unknown module") << text(R"({"module":"x","event":"e"})") << answer(true) << none
                                    << text(R"({"error":"can't find module handler"})");
    QTest::newRow("module names are case-sensitive")
        << text(R"({"module":"M"})") << answer(true) << none
        << text(R"({"error":"can't find module handler"})");
    QTest::newRow("star is an ordinary name")
        << text(R"({"module":"*","event":"e"})") << answer(true) << none
        << text(R"({"error":"can't find module handler"})");
    // The module is looked up before the event is considered, so the special event does not hide
    // an unknown name.
    QTest::newRow("context menu of an unknown module")
        << text(R"({"module":"x","event":"context-menu"})") << answer(true) << none
        << text(R"({"error":"can't find module handler"})");

    // The module sees an "event" of null that the page did not send. The event name it is given is
    // empty, which is why the error text starts with a space.
    QTest::newRow("missing event, declined")
        << text(R"({"module":"m"})") << answer(false)
        << onMessage(R"(onMessage |{"event":null,"module":"m"})")
        << text(R"({"error":" have not any handler"})");
    // The name is empty again, as only a string can be a name, but the member keeps its original
    // value for the module to read.
    QTest::newRow("event a number") << text(R"({"module":"m","event":5})") << answer(false)
                                    << onMessage(R"(onMessage |{"event":5,"module":"m"})")
                                    << text(R"({"error":" have not any handler"})");
    QTest::newRow("event an object") << text(R"({"module":"m","event":{"e":1}})") << answer(false)
                                     << onMessage(R"(onMessage |{"event":{"e":1},"module":"m"})")
                                     << text(R"({"error":" have not any handler"})");
    QTest::newRow("Context-Menu is an ordinary event")
        << text(R"({"module":"m","event":"Context-Menu"})") << answer(false)
        << onMessage(R"(onMessage Context-Menu|{"event":"Context-Menu","module":"m"})")
        << text(R"({"error":"Context-Menu have not any handler"})");
    // The handler would decline, yet the reply is {}: this event goes to the context menu call
    // with the data alone, and the handler's result plays no part.
    QTest::newRow("context-menu never reaches onMessage")
        << text(R"({"module":"m","event":"context-menu","data":{"x":1}})") << answer(false)
        << onMessage(R"(contextMenu {"x":1})") << text("{}");
    // The quotes in the error are escaped, so the event name cannot break the reply's JSON.
    QTest::newRow("event with a double quote")
        << text(R"({"module":"m","event":"say \"hi\""})") << answer(false)
        << onMessage(R"(onMessage say "hi"|{"event":"say \"hi\"","module":"m"})")
        << text(R"({"error":"say \"hi\" have not any handler"})");
    // The return value is decisive: what a declining module wrote is dropped.
    QTest::newRow("declined after writing a response")
        << text(R"({"module":"m","event":"e"})") << answer(false, R"({"response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"error":"e have not any handler"})");
    // The whole request is handed on, including the member "extra" that the dispatcher has no use
    // for. The reply does not contain it.
    QTest::newRow("request members reach the module")
        << text(R"({"data":[1,{"b":2}],"extra":"x","module":"m","event":"e"})") << answer(true)
        << onMessage(R"(onMessage e|{"data":[1,{"b":2}],"event":"e","extra":"x","module":"m"})")
        << text("{}");

    QTest::newRow("taken, nothing written")
        << text(R"({"module":"m","event":"e"})") << answer(true)
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text("{}");
    QTest::newRow("response object, members sorted")
        << text(R"({"module":"m","event":"e"})")
        << answer(true, R"({"response":{"b":[1,"x"],"a":null}})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"data":{"a":null,"b":[1,"x"]}})");
    // false and 0 are real answers. Testing the response for truth instead of for null would turn
    // them into {}.
    QTest::newRow("response false")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"response":false})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"data":false})");
    QTest::newRow("response 0") << text(R"({"module":"m","event":"e"})")
                                << answer(true, R"({"response":0})")
                                << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
                                << text(R"({"data":0})");
    // A null response cannot be told from a missing one, so both give {}.
    QTest::newRow("response null")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"response":null})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text("{}");
    // The same rule for "error": false, 0, an empty string and an empty object are present, and
    // each of them suppresses the response.
    QTest::newRow("error false wins over response")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"error":false,"response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"error":false})");
    QTest::newRow("error 0 wins over response")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"error":0,"response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"error":0})");
    QTest::newRow("empty error string wins over response")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"error":"","response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"error":""})");
    QTest::newRow("empty error object wins over response")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"error":{},"response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"error":{}})");
    // Null is the one value that does not count as an error, so the response is used.
    QTest::newRow("null error counts as missing")
        << text(R"({"module":"m","event":"e"})") << answer(true, R"({"error":null,"response":1})")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text(R"({"data":1})");
    // Request and answer share one object. A "response" sent by the page therefore comes back as
    // data if the module does not overwrite it.
    QTest::newRow("request with its own response")
        << text(R"({"module":"m","event":"e","response":7})") << answer(true)
        << onMessage(R"(onMessage e|{"event":"e","module":"m","response":7})")
        << text(R"({"data":7})");
    // The page's own "error" behaves the same way and even wins over the response.
    QTest::newRow("request with its own error")
        << text(R"({"module":"m","event":"e","error":"page","response":7})") << answer(true)
        << onMessage(R"(onMessage e|{"error":"page","event":"e","module":"m","response":7})")
        << text(R"({"error":"page"})");
    QTest::newRow("non-ASCII names and data unescaped")
        << text(R"({"module":"ünï模块","event":"é","data":"ü€𝄞"})") << echoData()
        << onMessage(R"(onMessage é|{"data":"ü€𝄞","event":"é","module":"ünï模块"})")
        << text(R"({"data":"ü€𝄞"})");
    QTest::newRow("escaped non-ASCII comes back raw")
        << text(R"({"module":"m","event":"e","data":"\u00e9\ud834\udd1e"})") << echoData()
        << onMessage(R"(onMessage e|{"data":"é𝄞","event":"e","module":"m"})")
        << text(R"({"data":"é𝄞"})");
    QTest::newRow("non-ASCII event declined")
        << text(R"({"module":"ünï模块","event":"é"})") << answer(false)
        << onMessage(R"(onMessage é|{"event":"é","module":"ünï模块"})")
        << text(R"({"error":"é have not any handler"})");
    QTest::newRow("whitespace around the request")
        << text(" \n{\"module\":\"m\",\"event\":\"e\"}\t ") << answer(true)
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text("{}");
    // The explicit length of 34 keeps the NUL: 26 bytes of request, the NUL and 7 bytes of an
    // unfinished object. If the text were not cut at the NUL, the rest would make it invalid JSON.
    QTest::newRow("text cut at its first NUL")
        << QString::fromUtf8("{\"module\":\"m\",\"event\":\"e\"}\0{\"module\"", 34) << answer(true)
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text("{}");

    // The call is recorded although the handler throws, and the exception's own text "broken" does
    // not appear in the reply.
    QTest::newRow("onMessage throws a std exception")
        << text(R"({"module":"m","event":"e"})") << throwStdException()
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"error":"module handler failed"})");
    QTest::newRow("onMessage throws a non-std value")
        << text(R"({"module":"m","event":"e"})") << throwNonStd()
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"error":"module handler failed"})");
    // Serialising the reply fails after the module has done its work, so the page gets a fixed
    // error text instead of none.
    QTest::newRow("invalid UTF-8 under error")
        << text(R"({"module":"m","event":"e"})") << invalidUtf8Under("error")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"error":"reply is not valid UTF-8"})");
    QTest::newRow("invalid UTF-8 under response")
        << text(R"({"module":"m","event":"e"})") << invalidUtf8Under("response")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
        << text(R"({"error":"reply is not valid UTF-8"})");
    // Only "error" and "response" are written into the reply, so bad bytes in another member are
    // never serialised.
    QTest::newRow("invalid UTF-8 elsewhere is not replied")
        << text(R"({"module":"m","event":"e"})") << invalidUtf8Under("note")
        << onMessage(R"(onMessage e|{"event":"e","module":"m"})") << text("{}");
    // null belongs to the list too: it is accepted as a request but not as what a module leaves
    // behind.
    for (const char *replacement : {"[1]", "\"text\"", "3", "true", "null"}) {
        QTest::addRow("request replaced by %s", replacement)
            << text(R"({"module":"m","event":"e"})") << replaceRequest(replacement)
            << onMessage(R"(onMessage e|{"event":"e","module":"m"})")
            << text(R"({"error":"module replaced the request by a non-object"})");
    }
}

void RoutingTest::replies()
{
    QFETCH(QString, request);
    QFETCH(MessageHandler, handler);
    QFETCH(QStringList, calls);
    QFETCH(QString, reply);

    Bridge bridge(handler);
    // Has to come before the comparison of the calls, which are recorded while the request is
    // being answered.
    QCOMPARE(bridge.reply(request), reply);
    QCOMPARE(bridge.calls, calls);
}

void RoutingTest::malformedCorpus_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reply");

    const QString notJson = text(R"({"error":"request is not valid JSON"})");
    const QString notObject = text(R"({"error":"request is not a JSON object"})");
    const QString needModule = text(R"({"error":"need module name"})");
    const QString tooDeep = text(R"({"error":"request is nested too deeply"})");

    // None of these is accepted leniently: neither comments, single quotes and trailing commas nor
    // a second value after the first.
    for (const char *file :
         {"empty.txt", "whitespace.txt", "truncated-object.json", "trailing-garbage.json",
          "two-values.json", "block-comment.json", "line-comment.json", "single-quotes.json",
          "trailing-comma.json", "unquoted-name.json", "bare-word.txt", "number-overflow.json",
          "lone-surrogate-escape.json", "control-character.bin", "closing-brackets.json"})
        QTest::newRow(file) << text(file) << notJson;
    // Valid JSON of the wrong kind, so the reply must not claim a syntax error.
    for (const char *file : {"array.json", "string.json", "number.json", "boolean.json"})
        QTest::newRow(file) << text(file) << notObject;
    // null.json belongs here and not to the group above, since null passes for an empty object.
    for (const char *file : {"null.json", "empty-object.json", "module-number.json",
                             "module-array.json", "module-object.json"})
        QTest::newRow(file) << text(file) << needModule;
    // The unclosed file is invalid JSON as well, but the depth is what gets reported.
    for (const char *file : {"deep-513-arrays.json", "deep-513-in-data.json", "deep-unclosed.json"})
        QTest::newRow(file) << text(file) << tooDeep;

    QTest::newRow("unknown-module.json")
        << text("unknown-module.json") << text(R"({"error":"can't find module handler"})");
    // An integer too large for 64 bits is kept as a floating-point number, so the reply has the
    // nearest double and not the exact digits.
    QTest::newRow("big-integer.json")
        << text("big-integer.json") << text(R"({"data":1.2345678901234568e+29})");
    QTest::newRow("negative-zero.json") << text("negative-zero.json") << text(R"({"data":-0.0})");
    // An escaped NUL is part of the string and comes back escaped, whereas the raw NUL in the next
    // row ends the request text.
    QTest::newRow("escaped-nul.json") << text("escaped-nul.json") << text(R"({"data":"a\u0000b"})");
    QTest::newRow("raw-nul-cuts-text.bin")
        << text("raw-nul-cuts-text.bin") << text(R"({"data":1})");
    // the channel's QString cannot hold invalid UTF-8: it arrives as replacement characters
    QTest::newRow("invalid-utf8.bin") << text("invalid-utf8.bin") << text(R"({"data":"��"})");
    QTest::newRow("utf8-bom.json") << text("utf8-bom.json") << text(R"({"data":2})");
    // A repeated member name is not an error; a single value reaches the module.
    QTest::newRow("duplicate-member.json")
        << text("duplicate-member.json") << text(R"({"data":2})");
    // The 600 brackets exceed the limit of 512 levels, but inside a string they open nothing.
    QTest::newRow("brackets-in-string.json")
        << text("brackets-in-string.json")
        << QStringLiteral("{\"data\":\"") + QString(600, QLatin1Char('[')) + QStringLiteral("\"}");
}

void RoutingTest::malformedCorpus()
{
    QFETCH(QString, file);
    QFETCH(QString, reply);

    Bridge bridge(echoData());
    QCOMPARE(bridge.reply(readCorpusFile(file)), reply);
}

// Takes the files from the directory instead of a list, so a file added to the corpus is covered
// even without an expected reply in malformedCorpus_data().
void RoutingTest::everyCorpusFileIsAnsweredWithAnObject_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(corpusDir()).entryList(QDir::Files, QDir::Name);
    // A wrong or empty directory would otherwise leave a table without rows and nothing to test.
    QVERIFY(!files.isEmpty());
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void RoutingTest::everyCorpusFileIsAnsweredWithAnObject()
{
    QFETCH(QString, file);

    Bridge bridge(echoData());
    QJsonParseError error;
    // Parses with Qt's own JSON reader, so the reply is judged by a different library from the
    // nlohmann::json used for the modules' values.
    const QJsonDocument reply =
        QJsonDocument::fromJson(bridge.reply(readCorpusFile(file)).toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(reply.isObject());
    // A reply is {}, or has either "data" or "error", but never both.
    QVERIFY(reply.object().size() <= 1);
}

void RoutingTest::nesting_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("reply");

    const QString tooDeep = text(R"({"error":"request is nested too deeply"})");
    // the request object is the first level, so "data" may hold 511 more
    const int limit = 512;

    // At this depth, code that recurses once per level risks exhausting the stack. The 0 says that
    // the module must not be called.
    QTest::newRow("100000 arrays as the request") << nestedArrays(100000) << 0 << tooDeep;
    QTest::newRow("100000 arrays in data") << requestWithData(nestedArrays(100000)) << 0 << tooDeep;
    QTest::newRow("100000 objects in data")
        << requestWithData(nestedObjects(100000)) << 0 << tooDeep;
    // The context menu path is held to the same limit, as the depth is checked before the event
    // matters.
    QTest::newRow("100000 arrays in context-menu data")
        << requestWithData(nestedArrays(100000), "context-menu") << 0 << tooDeep;
    // Too deep and unclosed at once: the limit has to be noticed without waiting for the end of
    // the text.
    QTest::newRow("100000 unclosed arrays") << QString(100000, QLatin1Char('[')) << 0 << tooDeep;
    // 512 arrays and the request object make 513 levels.
    QTest::newRow("one level over the limit")
        << requestWithData(nestedArrays(limit)) << 0 << tooDeep;
    // 511 arrays and the request object make exactly 512. The reply wraps the echoed data in one
    // object again, so it has the same depth and must be written in full.
    QTest::newRow("at the limit") << requestWithData(nestedArrays(limit - 1)) << 1
                                  << QStringLiteral("{\"data\":") + nestedArrays(limit - 1) +
                                         QStringLiteral("}");
    QTest::newRow("objects at the limit")
        << requestWithData(nestedObjects(limit - 1)) << 1
        << QStringLiteral("{\"data\":") + nestedObjects(limit - 1) + QStringLiteral("}");
    // The one call is that of the context menu, which gets the data but gives no response, hence
    // {}.
    QTest::newRow("context-menu data at the limit")
        << requestWithData(nestedArrays(limit - 1), "context-menu") << 1 << text("{}");
    // Far more brackets than the limit, but as text in a string they must not be counted.
    const QString brackets(100000, QLatin1Char('['));
    QTest::newRow("brackets inside a string")
        << requestWithData(QStringLiteral("\"") + brackets + QStringLiteral("\"")) << 1
        << QStringLiteral("{\"data\":\"") + brackets + QStringLiteral("\"}");
    QTest::newRow("escaped quote does not end the string")
        << requestWithData(QStringLiteral("\"\\\"") + brackets + QStringLiteral("\\\\\"")) << 1
        << QStringLiteral("{\"data\":\"\\\"") + brackets + QStringLiteral("\\\\\"}");
}

void RoutingTest::nesting()
{
    QFETCH(QString, request);
    QFETCH(int, calls);
    QFETCH(QString, reply);

    Bridge bridge(echoData());
    QCOMPARE(bridge.reply(request), reply);
    // A matching reply alone would not show whether a rejected request had still reached the
    // module.
    QCOMPARE(bridge.calls.size(), calls);
}

QTEST_MAIN(RoutingTest)
#include "tst_routing.moc"
