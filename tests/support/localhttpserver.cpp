/*
 * Keeps a ready-made head and body for each path and answers requests from that table. A
 * connection goes from accept to read, which gathers bytes until the request is whole, and on to
 * respond, which records the path, writes the answer and closes. The table and the record are
 * plain members without a lock, so registering paths and serving them belong on one thread.
 */
#include "localhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Requests that the tests send are small; a bigger one is not a test's.
constexpr int maxRequestBytes = 64 * 1024;

// The length of the whole request in \a data once its head and body have arrived, else -1.
int completeRequestLength(const QByteArray &data)
{
    // For "POST /a HTTP/1.1", "Content-Length: 5" and the body "hello", headEnd is 35 and the
    // length 35 + 4 + 5 = 44; with 41 bytes so far the result is -1.
    const int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    int bodyLength = 0;
    for (const QByteArray &line : data.left(headEnd).split('\n')) {
        // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes.
        const QByteArray header = line.trimmed();
        if (header.toLower().startsWith("content-length:"))
            bodyLength = header.mid(int(qstrlen("content-length:"))).trimmed().toInt();
    }
    const int length = headEnd + 4 + bodyLength;
    return data.size() >= length ? length : -1;
}

// The path of the request line "GET /path?query HTTP/1.1", without its query.
QByteArray requestPath(const QByteArray &data)
{
    const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
    // Without a target the path is empty, which respond looks up like any other.
    if (requestLine.size() < 2)
        return QByteArray();
    const QByteArray target = requestLine.at(1);
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// Each line in \a headers must end with "\r\n", since Content-Length follows directly.
QByteArray head(const QByteArray &status, const QByteArray &headers, int bodyLength,
                const QByteArray &cacheControl = "no-store")
{
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(bodyLength) +
           "\r\nCache-Control: " + cacheControl + "\r\nConnection: close\r\n\r\n";
}

} // namespace

LocalHttpServer::LocalHttpServer(QObject *parent, quint16 port)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    // If the port is taken, this fails without an exception, and isListening() stays false.
    server.listen(QHostAddress::LocalHost, port);
}

QUrl LocalHttpServer::url(const QString &path) const
{
    // The path goes in last, so that a "%20" in it is not taken for a place marker.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

void LocalHttpServer::serve(const QString &path, const QByteArray &html)
{
    // Replaces what the path had before. Lookup compares the bytes of the request target
    // undecoded, so a path is registered as the client sends it, "/a%20b" rather than "/a b".
    responses[path.toUtf8()] =
        Response{head("200 OK", "Content-Type: text/html; charset=utf-8\r\n", html.size()), html};
}

void LocalHttpServer::serveCacheable(const QString &path, const QByteArray &body,
                                     const QByteArray &contentType)
{
    responses[path.toUtf8()] =
        Response{head("200 OK",
                      "Content-Type: " + contentType +
                          "\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
                      body.size(), "max-age=3600"),
                 body};
}

void LocalHttpServer::redirect(const QString &path, const QUrl &target)
{
    responses[path.toUtf8()] =
        Response{head("302 Found", "Location: " + target.toEncoded() + "\r\n", 0), QByteArray()};
}

void LocalHttpServer::accept()
{
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // Deleted later, as the socket is still emitting the signal.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::read(QTcpSocket *socket)
{
    // Keeps what has arrived so far with the socket until the request is whole.
    QByteArray data = socket->property("request").toByteArray() + socket->readAll();
    // Comes before the completeness check, so 65537 bytes are dropped unanswered and unrecorded
    // even when they form a whole request.
    if (data.size() > maxRequestBytes) {
        socket->abort();
        return;
    }
    if (completeRequestLength(data) < 0) {
        socket->setProperty("request", data);
        return;
    }
    respond(socket, requestPath(data));
}

void LocalHttpServer::respond(QTcpSocket *socket, const QByteArray &path)
{
    // Recorded before the lookup, so paths answered with 404 are listed too.
    requested << QString::fromUtf8(path);
    const auto found = responses.constFind(path);
    if (found == responses.constEnd()) {
        const QByteArray body = "not found";
        socket->write(head("404 Not Found", "Content-Type: text/plain\r\n", body.size()) + body);
    } else {
        socket->write(found->head + found->body);
    }
    // Closes only after the pending bytes are written, where abort() would discard them.
    socket->disconnectFromHost();
}
