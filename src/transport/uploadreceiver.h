#pragma once

#include <QObject>
#include <QStringList>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QWebSocket;
class QWebSocketCorsAuthenticator;

namespace korvel::transport {

// The upload socket's side on a thread of its own, reached by queued calls only. A connection
// is taken only when it comes with a ticket that the GUI thread granted, in the path of its URL,
// and an Origin that the ticket allows; anything else is refused before a byte of payload is
// read. It then reads exactly the bytes granted, in messages of up to uploadMessageBytes.
class UploadReceiver : public QObject
{
    Q_OBJECT

public:
    // An upload's end: its ticket, and its bytes when they all came.
    using Ended = std::function<void(const std::string &, std::optional<nlohmann::json::binary_t>)>;

    // \a ended is called on the receiver's thread, for each ticket once.
    explicit UploadReceiver(Ended ended);

    // Lets a connection with one of \a origins upload \a size bytes under \a ticket.
    void expect(const std::string &ticket, std::size_t size, const QStringList &origins);

    // Forgets the grants of \a tickets and aborts their uploads, without an end.
    void drop(const std::vector<std::string> &tickets);

    // Takes the connection of the socket \a descriptor, which the listener accepted.
    void take(qintptr descriptor);

    // Sends the page \a receipt for the bytes of \a ticket and closes; an empty receipt refuses.
    void confirm(const std::string &ticket, const std::string &receipt);

private:
    struct Grant
    {
        std::size_t size;
        QStringList origins;
    };

    struct Upload
    {
        QWebSocket *socket;
        std::size_t size;
        nlohmann::json::binary_t bytes;
        // true once every byte came and the end was reported
        bool whole;
    };

    void authenticate(QWebSocketCorsAuthenticator *authenticator) const;
    void accept();
    void start(const std::string &ticket, QWebSocket *socket, std::size_t size);
    void receive(const std::string &ticket, const QByteArray &message);
    void endWhenWhole(Upload &upload, const std::string &ticket);
    void fail(const std::string &ticket);

    const Ended ended;
    QWebSocketServer server;
    // grants by ticket, until their connection comes
    std::unordered_map<std::string, Grant> grants;
    // uploads under way, by ticket
    std::unordered_map<std::string, Upload> uploads;
};

} // namespace korvel::transport
