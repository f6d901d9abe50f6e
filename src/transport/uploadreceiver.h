#pragma once

#include <QObject>
#include <QStringList>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketCorsAuthenticator;

namespace korvel::transport {

// How long a connection has for its handshake, and an upload for each of its messages; a page
// takes milliseconds for either.
constexpr std::chrono::milliseconds handshakeDeadline = std::chrono::seconds(5);
constexpr std::chrono::milliseconds messageDeadline = std::chrono::seconds(10);
// The most bytes of a handshake's request that are read; a page's is well under 1 KiB.
constexpr qint64 handshakeBytes = 16 * 1024;
// The most connections that have not yet presented a live ticket; a newer one closes the oldest.
constexpr std::size_t unticketedConnections = 16;

// What a stream's connection brought, for its end on the GUI thread.
struct StreamNotice
{
    enum class Kind { Connected, Bytes, Text, Closed };
    Kind kind;
    QByteArray bytes;
    QString text;
    // the close code, for Closed
    int code = 0;
};

// The upload socket's side on a thread of its own, reached by queued calls only. A connection
// is taken only when it comes with a ticket that the GUI thread granted, in the path of its URL,
// and an Origin that the ticket allows; anything else is refused before a byte of payload is
// read. It then reads exactly the bytes granted, in messages of up to uploadMessageBytes. Every
// connection has a deadline, a handshake of a bounded size, and none stays once no ticket is live.
// A stream's connection carries messages both ways until either side closes it; one from the
// page may not send more than the window beyond what the host has taken.
class UploadReceiver : public QObject
{
    Q_OBJECT

public:
    // An upload's end: its ticket, and its bytes when they all came.
    using Ended = std::function<void(const std::string &, std::optional<nlohmann::json::binary_t>)>;

    // What a stream's connection brought: its ticket, and the notice.
    using Heard = std::function<void(const std::string &, StreamNotice)>;

    // \a ended is called on the receiver's thread, for each ticket once; \a heard there too,
    // for a stream until it is Closed or closed by closeStream.
    UploadReceiver(Ended ended, Heard heard);
    ~UploadReceiver() override;

    // Lets a connection with one of \a origins upload \a size bytes under \a ticket.
    void expect(const std::string &ticket, std::size_t size, const QStringList &origins);

    // Forgets the grants of \a tickets and aborts their uploads, without an end.
    void drop(const std::vector<std::string> &tickets);

    // Takes the connection of the socket \a descriptor, which the listener accepted.
    void take(qintptr descriptor);

    // Sends the page \a receipt for the bytes of \a ticket and closes; an empty receipt refuses.
    void confirm(const std::string &ticket, const std::string &receipt);

    // Lets a connection with one of \a origins open a stream under \a ticket; \a fromPage for
    // one whose bytes come from the page.
    void expectStream(const std::string &ticket, const QStringList &origins, bool fromPage);

    // Sends \a bytes on the stream of \a ticket.
    void sendOnStream(const std::string &ticket, const QByteArray &bytes);

    // Tells the page that the host has taken \a taken bytes of the stream of \a ticket in all.
    void acknowledgeOnStream(const std::string &ticket, qint64 taken);

    // Ends the stream of \a ticket, with \a failure when it failed, and closes its connection
    // once the page has closed its side; or forgets its grant.
    void closeStream(const std::string &ticket, const std::optional<QString> &failure);

    // Sets the deadlines of the connections that come from now on: handshakeDeadline and
    // messageDeadline unless a test asks for others.
    void setDeadlines(std::chrono::milliseconds handshake, std::chrono::milliseconds message);

private:
    struct Handshake
    {
        QTcpSocket *socket;
        // true once the whole request came and the server has the socket
        bool handedOver;
    };

    struct Grant
    {
        std::size_t size;
        QStringList origins;
    };

    struct StreamPermit
    {
        QStringList origins;
        bool fromPage;
    };

    struct Stream
    {
        QWebSocket *socket;
        bool fromPage;
        // the bytes from the page, and those that the host has taken
        qint64 received;
        qint64 acknowledged;
    };

    struct Upload
    {
        QWebSocket *socket;
        std::size_t size;
        nlohmann::json::binary_t bytes;
        // runs while the next message is due
        QTimer *deadline;
        // true once every byte came and the end was reported
        bool whole;
    };

    std::vector<Handshake>::iterator handshakeOf(const QTcpSocket *socket);
    void readHandshake(QTcpSocket *socket);
    void refuse(QTcpSocket *socket);
    // true when \a socket was in its handshake, which it no longer is
    bool forget(const QTcpSocket *socket);
    void forgetHandshakeOf(const QWebSocket &socket);
    void closeWhenNoTicketIsLive();
    void authenticate(QWebSocketCorsAuthenticator *authenticator) const;
    void accept();
    void start(const std::string &ticket, QWebSocket *socket, std::size_t size);
    void receive(const std::string &ticket, const QByteArray &message);
    void endWhenWhole(Upload &upload, const std::string &ticket);
    void fail(const std::string &ticket);
    bool isAllowed(const QString &origin) const;
    void startStream(const std::string &ticket, QWebSocket *socket, bool fromPage);
    void streamBytes(const std::string &ticket, const QByteArray &message);
    void streamClosed(const std::string &ticket);

    const Ended ended;
    const Heard heard;
    QWebSocketServer server;
    std::chrono::milliseconds handshakeTime = handshakeDeadline;
    std::chrono::milliseconds messageTime = messageDeadline;
    // connections without a live ticket yet, the oldest first
    std::vector<Handshake> handshakes;
    // grants by ticket, until their connection comes
    std::unordered_map<std::string, Grant> grants;
    // uploads under way, by ticket
    std::unordered_map<std::string, Upload> uploads;
    // streams granted whose connection has not come, and those open, by ticket
    std::unordered_map<std::string, StreamPermit> streamPermits;
    std::unordered_map<std::string, Stream> streams;
};

} // namespace korvel::transport
