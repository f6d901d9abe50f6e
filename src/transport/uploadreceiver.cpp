#include "uploadreceiver.h"

#include "../bridge/envelope.h"

#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <algorithm>

namespace korvel::transport {

namespace {

// The ticket in the path of the connection's URL, ws://127.0.0.1:<port>/<ticket>.
std::string ticketOf(const QWebSocket &socket)
{
    return socket.requestUrl().path().mid(1).toStdString();
}

void discard(QWebSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

UploadReceiver::UploadReceiver(Ended ended)
    : ended(std::move(ended))
    , server(QStringLiteral("Korvel"), QWebSocketServer::NonSecureMode, this)
{
    connect(&server, &QWebSocketServer::originAuthenticationRequired, this,
            &UploadReceiver::authenticate);
    connect(&server, &QWebSocketServer::newConnection, this, &UploadReceiver::accept);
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
}

void UploadReceiver::take(qintptr descriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // the server owns the socket from here on, and does the handshake
    server.handleConnection(socket);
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
}

// Refuses, before the handshake ends, a connection whose Origin no grant allows: a page of
// another site in a browser, for one.
void UploadReceiver::authenticate(QWebSocketCorsAuthenticator *authenticator) const
{
    const QString origin = authenticator->origin();
    authenticator->setAllowed(
        std::any_of(grants.begin(), grants.end(), [&origin](const auto &grant) {
            return grant.second.origins.contains(origin);
        }));
}

void UploadReceiver::accept()
{
    while (QWebSocket *socket = server.nextPendingConnection()) {
        const std::string ticket = ticketOf(*socket);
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
    upload = Upload{socket, size, {}, false};
    upload.bytes.reserve(size);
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
    endWhenWhole(upload, ticket);
}

void UploadReceiver::endWhenWhole(Upload &upload, const std::string &ticket)
{
    if (upload.bytes.size() != upload.size)
        return;
    upload.whole = true;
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
}

} // namespace korvel::transport
