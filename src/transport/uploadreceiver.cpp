#include "uploadreceiver.h"

#include "../base/wire.h"
#include "streams.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <algorithm>
#include <utility>

namespace korvel::transport {

namespace {

// The ticket in the path of the connection's URL, ws://127.0.0.1:<port>/<ticket>.
std::string ticketOf(const QWebSocket &socket)
{
    return socket.requestUrl().path().mid(1).toStdString();
}

// The text message that ends a stream from the host's side, "end" after its last byte or
// "fail <reason>": the page then closes the connection. Qt's own close would end the connection at
// once, and a message of the page's on its way would meet a closed socket, which the page sees as
// a broken connection.
QString endMessage(const std::optional<QString> &failure)
{
    return failure ? QStringLiteral("fail ") + *failure : QStringLiteral("end");
}

void discard(QWebSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

// true when \a webSocket is the connection of \a socket, which the server upgraded
bool sameConnection(const QTcpSocket &socket, const QWebSocket &webSocket)
{
    return socket.peerPort() == webSocket.peerPort() &&
           socket.peerAddress() == webSocket.peerAddress();
}

} // namespace

UploadReceiver::UploadReceiver(Ended ended, Heard heard)
    : ended(std::move(ended))
    , heard(std::move(heard))
    , server(QStringLiteral("Korvel"), QWebSocketServer::NonSecureMode, this)
{
    connect(&server, &QWebSocketServer::originAuthenticationRequired, this,
            &UploadReceiver::authenticate);
    connect(&server, &QWebSocketServer::newConnection, this, &UploadReceiver::accept);
}

UploadReceiver::~UploadReceiver()
{
    for (const Handshake &handshake : std::exchange(handshakes, {}))
        delete handshake.socket;
}

void UploadReceiver::expect(const std::string &ticket, std::size_t size, const QStringList &origins)
{
    grants[ticket] = Grant{size, origins};
}

void UploadReceiver::drop(const std::vector<std::string> &tickets)
{
    for (const std::string &ticket : tickets) {
        grants.erase(ticket);
        const auto upload = uploads.find(ticket);
        if (upload == uploads.end())
            continue;
        // out of the table first: the abort reports the disconnection at once
        QWebSocket *socket = upload->second.socket;
        uploads.erase(upload);
        discard(socket);
    }
    closeWhenNoTicketIsLive();
}

// The connection waits, with a deadline and in a buffer of handshakeBytes, for its request to
// come whole before the server reads it: Qt's own handshake reads up to 800 KB, and without a
// deadline for a socket handed to it.
void UploadReceiver::take(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // no grant: no ticket that it could present
    if (grants.empty() && streamPermits.empty()) {
        socket->abort();
        delete socket;
        return;
    }
    if (handshakes.size() == unticketedConnections)
        refuse(handshakes.front().socket);
    handshakes.push_back(Handshake{socket, false});
    socket->setReadBufferSize(handshakeBytes);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHandshake(socket); });
    // the server deletes the sockets that it refuses
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    QTimer::singleShot(handshakeTime, socket, [this, socket] { refuse(socket); });
}

void UploadReceiver::confirm(const std::string &ticket, const std::string &receipt)
{
    const auto upload = uploads.find(ticket);
    if (upload == uploads.end())
        return;
    QWebSocket *socket = upload->second.socket;
    uploads.erase(upload);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (receipt.empty()) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("the binary value was refused"));
        return;
    }
    socket->sendTextMessage(QString::fromStdString(receipt));
    socket->close();
    // a page answers the close at once; a client that does not is not waited for
    QTimer::singleShot(messageTime, socket, [socket] { socket->abort(); });
    closeWhenNoTicketIsLive();
}

void UploadReceiver::setDeadlines(std::chrono::milliseconds handshake,
                                  std::chrono::milliseconds message)
{
    handshakeTime = handshake;
    messageTime = message;
}

std::vector<UploadReceiver::Handshake>::iterator
UploadReceiver::handshakeOf(const QTcpSocket *socket)
{
    return std::find_if(handshakes.begin(), handshakes.end(), [socket](const Handshake &handshake) {
        return handshake.socket == socket;
    });
}

void UploadReceiver::readHandshake(QTcpSocket *socket)
{
    const auto handshake = handshakeOf(socket);
    if (handshake == handshakes.end() || handshake->handedOver)
        return;
    const QByteArray request = socket->peek(handshakeBytes);
    if (request.contains("\r\n\r\n")) {
        handshake->handedOver = true;
        // the server does the handshake, and deletes the socket if it refuses it
        server.handleConnection(socket);
        return;
    }
    if (request.size() >= handshakeBytes)
        refuse(socket);
}

// Closes \a socket if it is still in its handshake; one that went on to upload is left alone.
void UploadReceiver::refuse(QTcpSocket *socket)
{
    if (!forget(socket))
        return;
    socket->abort();
    socket->deleteLater();
}

bool UploadReceiver::forget(const QTcpSocket *socket)
{
    const auto handshake = handshakeOf(socket);
    if (handshake == handshakes.end())
        return false;
    handshakes.erase(handshake);
    return true;
}

void UploadReceiver::forgetHandshakeOf(const QWebSocket &socket)
{
    handshakes.erase(std::remove_if(handshakes.begin(), handshakes.end(),
                                    [&socket](const Handshake &handshake) {
                                        return sameConnection(*handshake.socket, socket);
                                    }),
                     handshakes.end());
}

void UploadReceiver::closeWhenNoTicketIsLive()
{
    if (!grants.empty() || !uploads.empty() || !streamPermits.empty() || !streams.empty())
        return;
    while (!handshakes.empty())
        refuse(handshakes.front().socket);
}

// Refuses, before the handshake ends, a connection whose Origin no grant allows: a page of
// another site in a browser, for one.
void UploadReceiver::authenticate(QWebSocketCorsAuthenticator *authenticator) const
{
    authenticator->setAllowed(isAllowed(authenticator->origin()));
}

bool UploadReceiver::isAllowed(const QString &origin) const
{
    const auto allows = [&origin](const auto &grant) {
        return grant.second.origins.contains(origin);
    };
    return std::any_of(grants.begin(), grants.end(), allows) ||
           std::any_of(streamPermits.begin(), streamPermits.end(), allows);
}

void UploadReceiver::accept()
{
    while (QWebSocket *socket = server.nextPendingConnection()) {
        forgetHandshakeOf(*socket);
        // messages of up to uploadMessageBytes are read whole
        socket->setReadBufferSize(0);
        const std::string ticket = ticketOf(*socket);
        const auto permit = streamPermits.find(ticket);
        if (permit != streamPermits.end() && permit->second.origins.contains(socket->origin())) {
            const bool fromPage = permit->second.fromPage;
            streamPermits.erase(permit);
            startStream(ticket, socket, fromPage);
            continue;
        }
        const auto grant = grants.find(ticket);
        if (grant == grants.end() || !grant->second.origins.contains(socket->origin())) {
            discard(socket);
            continue;
        }
        const std::size_t size = grant->second.size;
        // used: no other connection gets this ticket
        grants.erase(grant);
        start(ticket, socket, size);
    }
}

void UploadReceiver::start(const std::string &ticket, QWebSocket *socket, std::size_t size)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(uploadMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(uploadMessageBytes);
    Upload &upload = uploads[ticket];
    upload = Upload{socket, size, {}, new QTimer(socket), false};
    upload.bytes.reserve(size);
    upload.deadline->setSingleShot(true);
    upload.deadline->setInterval(messageTime);
    connect(upload.deadline, &QTimer::timeout, this, [this, ticket] { fail(ticket); });
    upload.deadline->start();
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, ticket](const QByteArray &message) { receive(ticket, message); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, ticket] { fail(ticket); });
    connect(socket, &QWebSocket::disconnected, this, [this, ticket] { fail(ticket); });
    endWhenWhole(upload, ticket);
}

void UploadReceiver::receive(const std::string &ticket, const QByteArray &message)
{
    const auto found = uploads.find(ticket);
    if (found == uploads.end())
        return;
    Upload &upload = found->second;
    // More than was granted: the host reads nothing more.
    if (upload.whole ||
        static_cast<std::size_t>(message.size()) > upload.size - upload.bytes.size()) {
        fail(ticket);
        return;
    }
    upload.bytes.insert(upload.bytes.end(), message.begin(), message.end());
    upload.deadline->start();
    endWhenWhole(upload, ticket);
}

void UploadReceiver::endWhenWhole(Upload &upload, const std::string &ticket)
{
    if (upload.bytes.size() != upload.size)
        return;
    upload.whole = true;
    upload.deadline->stop();
    ended(ticket, std::move(upload.bytes));
}

void UploadReceiver::fail(const std::string &ticket)
{
    const auto found = uploads.find(ticket);
    if (found == uploads.end())
        return;
    // out of the table first: the abort reports the disconnection at once
    QWebSocket *socket = found->second.socket;
    const bool reported = found->second.whole;
    uploads.erase(found);
    discard(socket);
    if (!reported)
        ended(ticket, std::nullopt);
    closeWhenNoTicketIsLive();
}

void UploadReceiver::expectStream(const std::string &ticket, const QStringList &origins,
                                  bool fromPage)
{
    streamPermits[ticket] = StreamPermit{origins, fromPage};
}

void UploadReceiver::sendOnStream(const std::string &ticket, const QByteArray &bytes)
{
    const auto stream = streams.find(ticket);
    if (stream != streams.end())
        stream->second.socket->sendBinaryMessage(bytes);
}

void UploadReceiver::acknowledgeOnStream(const std::string &ticket, qint64 taken)
{
    const auto stream = streams.find(ticket);
    if (stream == streams.end())
        return;
    stream->second.acknowledged = taken;
    stream->second.socket->sendTextMessage(QString::number(taken));
}

void UploadReceiver::closeStream(const std::string &ticket, const std::optional<QString> &failure)
{
    streamPermits.erase(ticket);
    const auto stream = streams.find(ticket);
    if (stream != streams.end()) {
        QWebSocket *socket = stream->second.socket;
        streams.erase(stream);
        socket->disconnect(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->sendTextMessage(endMessage(failure));
        // a page closes at once; a client that does not is not waited for
        QTimer::singleShot(messageTime, socket, [socket] { socket->abort(); });
    }
    closeWhenNoTicketIsLive();
}

void UploadReceiver::startStream(const std::string &ticket, QWebSocket *socket, bool fromPage)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(uploadMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(uploadMessageBytes);
    streams[ticket] = Stream{socket, fromPage, 0, 0};
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, ticket](const QByteArray &message) { streamBytes(ticket, message); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, ticket](const QString &text) {
        heard(ticket, StreamNotice{StreamNotice::Kind::Text, {}, text});
    });
    connect(socket, &QWebSocket::disconnected, this, [this, ticket] { streamClosed(ticket); });
    heard(ticket, StreamNotice{StreamNotice::Kind::Connected, {}, {}});
}

// A page that sends more than the window beyond what the host took is cut off here, before its
// bytes could pile up on their way to the GUI thread.
void UploadReceiver::streamBytes(const std::string &ticket, const QByteArray &message)
{
    const auto found = streams.find(ticket);
    if (found == streams.end())
        return;
    Stream &stream = found->second;
    stream.received += message.size();
    if (stream.fromPage &&
        stream.received - stream.acknowledged <= streamWindowBytes + qint64(uploadMessageBytes)) {
        heard(ticket, StreamNotice{StreamNotice::Kind::Bytes, message, {}});
        return;
    }
    const QString reason = stream.fromPage ? QStringLiteral("the page sent beyond its window")
                                           : QStringLiteral("the page broke the stream");
    QWebSocket *socket = stream.socket;
    streams.erase(found);
    discard(socket);
    heard(ticket, StreamNotice{StreamNotice::Kind::Closed, {}, reason, streamFailure});
    closeWhenNoTicketIsLive();
}

void UploadReceiver::streamClosed(const std::string &ticket)
{
    const auto found = streams.find(ticket);
    if (found == streams.end())
        return;
    QWebSocket *socket = found->second.socket;
    streams.erase(found);
    heard(ticket,
          StreamNotice{StreamNotice::Kind::Closed, {}, socket->closeReason(), socket->closeCode()});
    socket->deleteLater();
    closeWhenNoTicketIsLive();
}

} // namespace korvel::transport
