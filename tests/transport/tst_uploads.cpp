// The upload socket, with real clients on 127.0.0.1 in the part of a page or of another local
// process: an upload under its ticket gets its receipt, and its bytes reach the module; every
// other client gets nothing and leaves the ticket to its page. The receiver runs on a thread of
// its own, so this test runs under ThreadSanitizer too.

#include "BytesModule.h"

#include "transport/tickets.h"
#include "transport/uploadserver.h"

#include <WebEventDispatch.h>

#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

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
        return transport::UploadServer::instance().expect(ticket, size, {pageOrigin});
    }
    void dropUploads(const std::vector<std::string> &tickets) override
    {
        transport::UploadServer::instance().drop(tickets);
    }
};

struct Page
{
    Page()
        : module(new BytesModule)
    {
        dispatch.addEventModule(module);
        transport::setLink(&dispatch, &link);
    }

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

    SocketLink link;
    WebEventDispatch dispatch;
    BytesModule *const module;
    quint16 port = 0;
};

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

} // namespace

Q_DECLARE_METATYPE(Path)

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
    transport::revokeTransfers(&page.dispatch);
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

QTEST_MAIN(UploadsTest)
#include "tst_uploads.moc"
