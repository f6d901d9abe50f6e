#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the tests that need pages of another origin. It
// serves fixed responses by path, answers every request with "Connection: close", and records
// the paths that were asked for. It lives on the GUI thread, like the views that use it.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    // Listens on \a port of 127.0.0.1, a free one when 0, until destroyed.
    explicit LocalHttpServer(QObject *parent = nullptr, quint16 port = 0);

    // true when the server is listening
    bool isListening() const { return server.isListening(); }

    // http://127.0.0.1:<port><path>
    QUrl url(const QString &path) const;

    // Serves \a html with status 200 for GET and POST requests of \a path.
    void serve(const QString &path, const QByteArray &html);

    // Serves \a body as \a contentType with status 200 and a Last-Modified date, cacheable for
    // an hour, as a plain static file server serves its files.
    void serveCacheable(const QString &path, const QByteArray &body, const QByteArray &contentType);

    // Answers requests of \a path with a 302 redirect to \a target.
    void redirect(const QString &path, const QUrl &target);

    // The paths of the requests received so far, in order of arrival, without their query.
    QStringList requestedPaths() const { return requested; }

private:
    struct Response
    {
        QByteArray head;
        QByteArray body;
    };

    void accept();
    void read(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const QByteArray &path);

    QTcpServer server;
    QHash<QByteArray, Response> responses;
    QStringList requested;
};
