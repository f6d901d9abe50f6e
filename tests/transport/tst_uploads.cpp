// The upload socket, with real clients on 127.0.0.1 in the part of a page or of another local
// process: an upload under its ticket gets its receipt, and its bytes reach the module; every
// other client gets nothing and leaves the ticket to its page. The receiver runs on a thread of
// its own, so this test runs under ThreadSanitizer too. Local processes that hold connections
// open without uploading (idle, slow, endless, oversized or many) are closed, and the page's own
// upload goes through meanwhile.

#include "BytesModule.h"
#include "StreamModule.h"

#include "bridge/dispatchparts.h"
#include "transport/uploadreceiver.h"
#include "transport/uploadserver.h"

#include <WebEventDispatch.h>

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <chrono>
#include <memory>

using nlohmann::json;
namespace transport = korvel::transport;

namespace {

constexpr int waitMs = 10000;

const QString pageOrigin = QStringLiteral("https://app.example");

// The byte path of a view whose documents are of pageOrigin, without the view.
class SocketLink : public transport::Link
{
public:
    bool servesOffers() const override { return false; }
    quint16 expectUpload(const std::string &ticket, std::size_t size) override
    {
        return transport::UploadServer::instance().expect(ticket, size, {pageOrigin}, *transfers);
    }
    void dropUploads(const std::vector<std::string> &tickets) override
    {
        transport::UploadServer::instance().drop(tickets);
    }
    void serve(transport::Transfers *served) override { transfers = served; }
    std::optional<transport::StreamGrant>
    expectStream(const std::string &ticket, transport::StreamEnd &end,
                 transport::StreamDirection direction) override
    {
        return transport::UploadServer::instance().expectStream(ticket, {pageOrigin}, end,
                                                                direction);
    }

private:
    transport::Transfers *transfers = nullptr;
};

struct Page
{
    Page()
        : module(new BytesModule)
        , streams(new StreamModule)
    {
        dispatch.addEventModule(module);
        dispatch.addEventModule(streams);
        transfers().setLink(&link);
    }

    transport::Transfers &transfers() { return korvel::DispatchParts::of(&dispatch)->transfers; }

    // Reserves an upload of \a size bytes: the ticket, and the port in \a port.
    QString reserve(std::size_t size)
    {
        const json reply =
            json::parse(dispatch.msgToQt(QString::fromStdString(json{{"upload", {size}}}.dump()))
                            .toStdString());
        port = reply["upload"]["port"].get<quint16>();
        return QString::fromStdString(reply["upload"]["tickets"][0].get<std::string>());
    }

    // What the module makes of the bytes uploaded under \a receipt.
    QString describedUpload(const QString &receipt)
    {
        return dispatch.msgToQt(
            QStringLiteral(
                R"({"module":"bytes","event":"describe","data":null,"binary":[{"at":"/data","ticket":"%1"}]})")
                .arg(receipt));
    }

    json ask(const std::string &request)
    {
        return json::parse(dispatch.msgToQt(QString::fromStdString(request)).toStdString());
    }

    SocketLink link;
    WebEventDispatch dispatch;
    BytesModule *const module;
    StreamModule *const streams;
    quint16 port = 0;
};

// The page's side of one stream, as korvel.js drives it: to the host it sends its messages and
// then "end", without regard to the host's window unless told; from the host it takes each
// message at once, tells the host its total, and closes at the host's "end" or "fail".
class StreamClient : public QObject
{
public:
    StreamClient(quint16 port, const QString &ticket)
        : socket(pageOrigin)
    {
        connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
            sum.add(bytes.constData(), bytes.size());
            socket.sendTextMessage(QString::number(sum.size));
        });
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            heard << text;
            if (text == QLatin1String("end") || text.startsWith(QLatin1String("fail ")))
                socket.close();
        });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(port).arg(ticket)));
    }

    bool waitUntilOpen()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               waitMs);
    }

    QWebSocket socket;
    streams::Sum sum;
    QStringList heard;
    bool closed = false;
};

// The page's side of a stream of the declared \a size that the module "hold" took, open; null when
// it did not come to that.
std::unique_ptr<StreamClient> heldStream(Page &page, qint64 size)
{
    const json reserved = page.ask(json{{"streams", {size}}}.dump());
    const std::string ticket = reserved["streams"]["tickets"][0];
    auto client =
        std::make_unique<StreamClient>(reserved["streams"]["port"], QString::fromStdString(ticket));
    if (!client->waitUntilOpen())
        return nullptr;
    page.ask(json{{"module", "streams"},
                  {"event", "hold"},
                  {"data", {{"body", nullptr}}},
                  {"binary", {{{"at", "/data/body"}, {"stream", ticket}}}}}
                 .dump());
    return page.streams->held ? std::move(client) : nullptr;
}

QByteArray patternBytes(int size, unsigned seed)
{
    const json::binary_t bytes = bytes::pattern(std::size_t(size), seed);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), size);
}

// A client of the socket that sends its messages once the connection is open, and keeps what
// came back.
class Client : public QObject
{
public:
    Client(const QString &origin, quint16 port, const QString &path, QList<QByteArray> messages,
           bool asText = false)
        : socket(origin)
    {
        connect(&socket, &QWebSocket::connected, this, [this, messages, asText] {
            opened = true;
            for (const QByteArray &message : messages) {
                if (asText)
                    socket.sendTextMessage(QString::fromLatin1(message));
                else
                    socket.sendBinaryMessage(message);
            }
        });
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { receipt = text; });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(port).arg(path)));
    }

    bool waitUntilClosed()
    {
        return QTest::qWaitFor([this] { return closed; }, waitMs);
    }

    QWebSocket socket;
    bool opened = false;
    bool closed = false;
    QString receipt;
};

enum class Path { Ticket, Guessed, None };

// The opening of a WebSocket connection under \a ticket, as a page of pageOrigin sends it, with
// \a padding in header lines of its own.
QByteArray handshakeRequest(quint16 port, const QString &ticket, int padding = 0)
{
    QByteArray request = "GET /" + ticket.toLatin1() +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\nOrigin: " +
                         pageOrigin.toLatin1() + "\r\n";
    for (int line = 0; padding > 0; ++line, padding -= 4000)
        request += "X-Padding-" + QByteArray::number(line) + ": " + QByteArray(4000, 'x') + "\r\n";
    return request + "\r\n";
}

// Header lines of some 790 KB that never end, just under what Qt's own handshake reads.
QByteArray endlessHeader(const QString &ticket)
{
    QByteArray header = "GET /" + ticket.toLatin1() + " HTTP/1.1\r\n";
    for (int line = 0; header.size() < 790000; ++line)
        header += "X-Padding-" + QByteArray::number(line) + ": " + QByteArray(4000, 'x') + "\r\n";
    return header;
}

// The start of a masked binary message of 1000 bytes, of which only 10 come.
QByteArray unfinishedMessage()
{
    return QByteArray::fromHex("82fe03e8") + QByteArray("\x01\x02\x03\x04", 4) +
           QByteArray(10, 'y');
}

// A local process's plain socket to the upload port, which writes what it is given, at once or a
// byte every 100 ms, and keeps what came back.
class RawClient : public QObject
{
public:
    explicit RawClient(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        connect(&trickle, &QTimer::timeout, this, [this] { sendNextByte(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    void send(const QByteArray &bytes) { socket.write(bytes); }

    void sendSlowly(const QByteArray &bytes)
    {
        slowly = bytes;
        trickle.start(100);
    }

    bool open() const { return socket.state() != QAbstractSocket::UnconnectedState; }

    bool waitUntilClosed()
    {
        return QTest::qWaitFor([this] { return !open(); }, waitMs);
    }

    // true once the server answered the opening of a WebSocket connection
    bool upgraded() const { return received.startsWith("HTTP/1.1 101"); }

    QTcpSocket socket;

private:
    void sendNextByte()
    {
        if (slowly.isEmpty() || !open()) {
            trickle.stop();
            return;
        }
        socket.write(slowly.left(1));
        slowly.remove(0, 1);
    }

    QByteArray received;
    QByteArray slowly;
    QTimer trickle;
};

enum class Stall { Idle, SlowHeader, EndlessHeader, OversizedHeader, NoMessage, UnfinishedMessage };

// Sets the receiver's deadlines for the test at hand.
void useDeadlines(std::chrono::milliseconds handshake, std::chrono::milliseconds message)
{
    transport::UploadServer::instance().setDeadlines(handshake, message);
}

constexpr std::chrono::milliseconds shortDeadline{500};
constexpr std::chrono::milliseconds noDeadline = std::chrono::hours(1);

int openOf(const std::vector<std::unique_ptr<RawClient>> &clients)
{
    return int(std::count_if(clients.begin(), clients.end(),
                             [](const auto &client) { return client->open(); }));
}

// true when the page of \a page uploads four bytes and gets its receipt
bool pageUploads(Page &page)
{
    Client client(pageOrigin, page.port, page.reserve(4), {patternBytes(4, 2)});
    return client.waitUntilClosed() && client.receipt.size() == 32;
}

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Stall)

class UploadsTest : public QObject
{
    Q_OBJECT

private slots:
    void clients_data();
    void clients();
    void secondConnectionForATicketGetsNothing();
    void uploadEndsWithItsDocument();
    void plainHttpClientGetsNothing();
    void listensOnlyWhileAnUploadMayCome();
    void stalledConnectionsAreClosed_data();
    void stalledConnectionsAreClosed();
    void aCrowdOfLocalConnectionsIsCut();
    void connectionsCloseWithTheLastTicket();
    void streamsCarryBytesBothWays();
    void aStreamBeyondItsWindowIsCutOff();
    void cleanup();
};

void UploadsTest::clients_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("reserved");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<bool>("asText");
    QTest::addColumn<bool>("received"); // the client got a receipt, and the module the bytes

    const QByteArray megabyte = patternBytes(1 << 20, 1);
    QTest::newRow("the page's upload") << pageOrigin << Path::Ticket << 4
                                       << QList<QByteArray>{patternBytes(4, 2)} << false << true;
    QTest::newRow("in several messages")
        << pageOrigin << Path::Ticket << (2 << 20) + 10
        << QList<QByteArray>{megabyte, megabyte, patternBytes(10, 3)} << false << true;
    QTest::newRow("nothing to send")
        << pageOrigin << Path::Ticket << 0 << QList<QByteArray>{} << false << true;
    QTest::newRow("a guessed ticket") << pageOrigin << Path::Guessed << 4
                                      << QList<QByteArray>{patternBytes(4, 2)} << false << false;
    QTest::newRow("no ticket") << pageOrigin << Path::None << 4
                               << QList<QByteArray>{patternBytes(4, 2)} << false << false;
    QTest::newRow("another Origin, as a page of another site in a browser")
        << QStringLiteral("https://elsewhere.example") << Path::Ticket << 4
        << QList<QByteArray>{patternBytes(4, 2)} << false << false;
    QTest::newRow("no Origin, as a local process")
        << QString() << Path::Ticket << 4 << QList<QByteArray>{patternBytes(4, 2)} << false
        << false;
    QTest::newRow("more than reserved")
        << pageOrigin << Path::Ticket << 4
        << QList<QByteArray>{patternBytes(3, 2), patternBytes(2, 2)} << false << false;
    QTest::newRow("a text message") << pageOrigin << Path::Ticket << 4
                                    << QList<QByteArray>{QByteArray("abcd")} << true << false;
    QTest::newRow("a message over the message limit")
        << pageOrigin << Path::Ticket << (2 << 20) << QList<QByteArray>{megabyte + megabyte}
        << false << false;
}

void UploadsTest::clients()
{
    QFETCH(QString, origin);
    QFETCH(Path, path);
    QFETCH(int, reserved);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(bool, asText);
    QFETCH(bool, received);

    Page page;
    const QString ticket = page.reserve(std::size_t(reserved));
    const QString guessed = QString::fromStdString(transport::newTicket());
    Client client(origin, page.port,
                  path == Path::Ticket    ? ticket
                  : path == Path::Guessed ? guessed
                                          : QString(),
                  messages, asText);
    QVERIFY(client.waitUntilClosed());
    if (!received) {
        QVERIFY(client.receipt.isEmpty());
        return;
    }
    QCOMPARE(client.receipt.size(), 32);
    QByteArray whole;
    for (const QByteArray &message : messages)
        whole += message;
    const json::binary_t sent(std::vector<std::uint8_t>(whole.begin(), whole.end()));
    QCOMPARE(page.describedUpload(client.receipt),
             QString::fromStdString(json{{"data", bytes::describe(sent)}}.dump()));
    // the receipt is used, and the ticket too
    QCOMPARE(page.describedUpload(client.receipt),
             QStringLiteral(R"({"error":"binary value is not available"})"));
}

void UploadsTest::secondConnectionForATicketGetsNothing()
{
    Page page;
    const QString ticket = page.reserve(4);
    Client first(pageOrigin, page.port, ticket, {});
    QVERIFY(QTest::qWaitFor([&] { return first.opened; }, waitMs));
    Client second(pageOrigin, page.port, ticket, {patternBytes(4, 9)});
    QVERIFY(second.waitUntilClosed());
    QVERIFY(second.receipt.isEmpty());
    first.socket.sendBinaryMessage(patternBytes(4, 2));
    QVERIFY(first.waitUntilClosed());
    QCOMPARE(page.describedUpload(first.receipt),
             QString::fromStdString(json{{"data", bytes::describe(bytes::pattern(4, 2))}}.dump()));
}

void UploadsTest::uploadEndsWithItsDocument()
{
    Page page;
    const QString ticket = page.reserve(8);
    Client client(pageOrigin, page.port, ticket, {patternBytes(4, 2)});
    QVERIFY(QTest::qWaitFor([&] { return client.opened; }, waitMs));
    page.transfers().revoke();
    QVERIFY(client.waitUntilClosed());
    QVERIFY(client.receipt.isEmpty());
}

void UploadsTest::plainHttpClientGetsNothing()
{
    Page page;
    const QString ticket = page.reserve(4);
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, page.port);
    QVERIFY(browser.waitForConnected(waitMs));
    browser.write("GET /" + ticket.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return browser.state() == QAbstractSocket::UnconnectedState; },
                            waitMs));
    QVERIFY(!browser.readAll().contains(" 101 "));
    // the page's own upload still goes through
    Client client(pageOrigin, page.port, ticket, {patternBytes(4, 2)});
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.receipt.size(), 32);
}

void UploadsTest::listensOnlyWhileAnUploadMayCome()
{
    Page page;
    const QString ticket = page.reserve(4);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, page.port);
    QVERIFY(probe.waitForConnected(waitMs));
    probe.abort();
    Client client(pageOrigin, page.port, ticket, {patternBytes(4, 2)});
    QVERIFY(client.waitUntilClosed());
    QVERIFY(!client.receipt.isEmpty());
    probe.connectToHost(QHostAddress::LocalHost, page.port);
    QVERIFY(!probe.waitForConnected(waitMs));
    QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
}

void UploadsTest::stalledConnectionsAreClosed_data()
{
    QTest::addColumn<Stall>("stall");
    QTest::addColumn<bool>("upgraded"); // the client got past the handshake

    QTest::newRow("idle") << Stall::Idle << false;
    QTest::newRow("a header a byte at a time") << Stall::SlowHeader << false;
    QTest::newRow("a header that never ends") << Stall::EndlessHeader << false;
    QTest::newRow("a whole header over the bound") << Stall::OversizedHeader << false;
    QTest::newRow("no message after the handshake") << Stall::NoMessage << true;
    QTest::newRow("a message that never ends") << Stall::UnfinishedMessage << true;
}

void UploadsTest::stalledConnectionsAreClosed()
{
    QFETCH(Stall, stall);
    QFETCH(bool, upgraded);

    useDeadlines(shortDeadline, shortDeadline);
    Page page;
    const QString ticket = page.reserve(1000);
    RawClient client(page.port);
    QVERIFY(client.socket.waitForConnected(waitMs));
    switch (stall) {
    case Stall::Idle:
        break;
    case Stall::SlowHeader:
        client.sendSlowly(handshakeRequest(page.port, ticket));
        break;
    case Stall::EndlessHeader:
        client.send(endlessHeader(ticket));
        break;
    case Stall::OversizedHeader:
        client.send(handshakeRequest(page.port, ticket, 20000));
        break;
    case Stall::NoMessage:
    case Stall::UnfinishedMessage:
        client.send(handshakeRequest(page.port, ticket));
        QVERIFY(QTest::qWaitFor([&] { return client.upgraded() || !client.open(); }, waitMs));
        if (stall == Stall::UnfinishedMessage)
            client.send(unfinishedMessage());
        break;
    }
    QVERIFY(client.waitUntilClosed());
    QCOMPARE(client.upgraded(), upgraded);
    QVERIFY(pageUploads(page));
}

void UploadsTest::aCrowdOfLocalConnectionsIsCut()
{
    useDeadlines(noDeadline, noDeadline);
    Page page;
    Client uploading(pageOrigin, page.port, page.reserve(4), {});
    QVERIFY(QTest::qWaitFor([&] { return uploading.opened; }, waitMs));
    // a ticket that the crowd could present, were it to know it
    page.reserve(4);
    // 200 connections, in groups that the listener's backlog of 50 holds until it takes them
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int group = 0; group < 10; ++group) {
        for (int i = 0; i < 20; ++i)
            crowd.push_back(std::make_unique<RawClient>(page.port));
        QVERIFY(QTest::qWaitFor(
            [&] { return openOf(crowd) <= int(transport::unticketedConnections); }, waitMs));
    }
    // the newest stay; an upload under way is not among those that they push out
    QVERIFY(openOf(crowd) > 0);
    uploading.socket.sendBinaryMessage(patternBytes(4, 2));
    QVERIFY(uploading.waitUntilClosed());
    QCOMPARE(uploading.receipt.size(), 32);
    // and the page's next upload comes through
    QVERIFY(pageUploads(page));
}

void UploadsTest::connectionsCloseWithTheLastTicket()
{
    useDeadlines(noDeadline, noDeadline);
    Page page;
    page.reserve(4);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<RawClient>(page.port));
    for (const auto &client : idle)
        QVERIFY(client->socket.waitForConnected(waitMs));
    // the host has taken them all once an upload after them is through
    QVERIFY(pageUploads(page));
    QCOMPARE(openOf(idle), 4);
    page.transfers().revoke();
    QVERIFY(QTest::qWaitFor([&] { return openOf(idle) == 0; }, waitMs));
}

// 20 MiB each way: more than the window, on the receiver's thread and back.
void UploadsTest::streamsCarryBytesBothWays()
{
    Page page;
    const auto toHostClient = heldStream(page, 20 << 20);
    QVERIFY(toHostClient);
    StreamClient &toHost = *toHostClient;
    QCOMPARE(page.streams->held->expectedSize(), qint64(20 << 20));
    // the page sends what the window allows, and on as the host takes it
    qint64 sent = 0;
    qint64 taken = 0;
    connect(&toHost.socket, &QWebSocket::textMessageReceived, this,
            [&taken](const QString &text) { taken = qMax(taken, text.toLongLong()); });
    streams::Sum got;
    ByteStream &held = *page.streams->held;
    QVERIFY(QTest::qWaitFor(
        [&] {
            while (sent < (20 << 20) && sent - taken < (8 << 20)) {
                toHost.socket.sendBinaryMessage(patternBytes(1 << 20, unsigned(sent >> 20)));
                sent += 1 << 20;
                if (sent == (20 << 20))
                    toHost.socket.sendTextMessage(QStringLiteral("end"));
            }
            char buffer[1 << 16];
            qint64 length;
            while ((length = held.read(buffer, sizeof buffer)) > 0)
                got.add(buffer, length);
            return held.atEnd();
        },
        waitMs));
    streams::Sum expected;
    for (unsigned i = 0; i < 20; ++i)
        expected.add(patternBytes(1 << 20, i).constData(), 1 << 20);
    QCOMPARE(got.toJson(), expected.toJson());

    const json answer =
        page.ask(R"({"module":"streams","event":"send","data":{"size":20971520,"seed":3}})");
    const std::string offered = answer["binary"][0]["stream"];
    const json opened = page.ask(json{{"stream", offered}}.dump());
    QVERIFY2(opened.contains("stream"), opened.dump().c_str());
    StreamClient fromHost(opened["stream"]["port"], QString::fromStdString(offered));
    QVERIFY(QTest::qWaitFor([&] { return fromHost.closed; }, waitMs));
    QCOMPARE(fromHost.heard.last(), QStringLiteral("end"));
    QCOMPARE(fromHost.sum.toJson(), streams::patternSum(20 << 20, 3));
    QVERIFY(QTest::qWaitFor([&] { return page.streams->sent.isNull(); }, waitMs));
}

// A client that sends on beyond the window to a host that reads nothing is cut off on the
// receiver's thread, and the stream fails.
void UploadsTest::aStreamBeyondItsWindowIsCutOff()
{
    Page page;
    const auto opened = heldStream(page, -1);
    QVERIFY(opened);
    StreamClient &flood = *opened;
    for (int i = 0; i < 12; ++i)
        flood.socket.sendBinaryMessage(patternBytes(1 << 20, 1));
    QVERIFY(QTest::qWaitFor([&] { return !page.streams->abortedWith.isEmpty(); }, waitMs));
    QCOMPARE(page.streams->abortedWith, QStringLiteral("the page sent beyond its window"));
    QVERIFY(QTest::qWaitFor([&] { return flood.closed; }, waitMs));
}

void UploadsTest::cleanup()
{
    useDeadlines(transport::handshakeDeadline, transport::messageDeadline);
}

QTEST_MAIN(UploadsTest)
#include "tst_uploads.moc"
