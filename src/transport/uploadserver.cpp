/*
 * Lets pages upload bytes and open streams over local WebSocket connections, with the socket work
 * kept off the GUI thread. A listener passes each accepted descriptor to the receiver's thread,
 * and grants, drops and sends travel there as posted calls. Ends and notices come back through the
 * GUI thread's courier and are matched by ticket against waiting and streamEnds. An entry there
 * decides whether a late report still has a taker, and the listener closes once both tables are
 * empty.
 */
#include "uploadserver.h"

#include "../base/handover.h"
#include "../base/trace.h"
#include "tickets.h"
#include "uploadreceiver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

namespace korvel::transport {

namespace {

// Accepts connections and passes their sockets on, unread.
class Listener : public QTcpServer
{
public:
    Listener(std::function<void(qintptr)> take, QObject *parent)
        : QTcpServer(parent)
        , take(std::move(take))
    {}

protected:
    // Overridden so that QTcpServer makes no QTcpSocket here: the receiver makes it from the
    // descriptor on its own thread, where the socket is then used.
    void incomingConnection(qintptr descriptor) override { take(descriptor); }

private:
    const std::function<void(qintptr)> take;
};

} // namespace

UploadServer &UploadServer::instance()
{
    // The server is a child of the application and is deleted with it; the pointer then turns
    // null, so a later call does not return a dangling reference.
    static QPointer<UploadServer> server;
    if (!server)
        server = new UploadServer;
    return *server;
}

UploadServer::UploadServer()
    : QObject(QCoreApplication::instance())
    , receiverCourier(makeCourier())
    , receiver(new UploadReceiver(
          [server = QPointer<UploadServer>(this), gui = QPointer<QObject>(courier())](
              const std::string &ticket, std::optional<nlohmann::json::binary_t> bytes) {
              // on the receiver's thread: the GUI thread's server is reached only from there
              postCall(gui, [server, ticket, bytes = std::move(bytes)]() mutable {
                  if (server)
                      server->ended(ticket, std::move(bytes));
              });
          },
          [server = QPointer<UploadServer>(this),
           gui = QPointer<QObject>(courier())](const std::string &ticket, StreamNotice notice) {
              postCall(gui, [server, ticket, notice = std::move(notice)] {
                  if (server)
                      server->heard(ticket, notice);
              });
          }))
    , listener(new Listener(
          [this](qintptr descriptor) {
              post([descriptor](UploadReceiver &receiver) { receiver.take(descriptor); });
          },
          this))
{
    thread.setObjectName(QStringLiteral("Korvel uploads"));
    // The receiver has no parent, which Qt requires for the move; its QWebSocketServer is its
    // child and goes along.
    receiver->moveToThread(&thread);
    receiverCourier->moveToThread(&thread);
    // The receiver and its courier go on their own thread, the last thing that it does; no posted
    // call would reach them once the application is going.
    connect(
        &thread, &QThread::finished, this,
        [receiver = receiver, courier = receiverCourier] {
            // The direct connection runs this on the ending thread; a queued one would need the
            // GUI thread, which is blocked in the destructor's wait().
            delete receiver;
            delete courier;
            handOver();
        },
        Qt::DirectConnection);
    thread.start();
}

UploadServer::~UploadServer()
{
    thread.quit();
    thread.wait();
    takeOver();
}

quint16 UploadServer::expect(const std::string &ticket, std::size_t size,
                             const QStringList &origins, Transfers &to)
{
    // The system picks the port, and a listener reopened after an idle spell may get another, so
    // the port returned for an earlier ticket may not fit this one.
    if (!listener->isListening() && !listener->listen(QHostAddress::LocalHost))
        return 0;
    // Only the address of to is kept: it must stay alive until the ticket ends or is dropped.
    waiting.emplace(ticket, Granted{size, trace::now(), &to});
    post([ticket, size, origins](UploadReceiver &receiver) {
        receiver.expect(ticket, size, origins);
    });
    return listener->serverPort();
}

void UploadServer::drop(const std::vector<std::string> &tickets)
{
    // Erased before the receiver hears of it, so an end already on its way back finds no entry and
    // is ignored.
    for (const std::string &ticket : tickets)
        waiting.erase(ticket);
    post([tickets](UploadReceiver &receiver) { receiver.drop(tickets); });
    closeWhenIdle();
}

std::optional<StreamGrant> UploadServer::expectStream(const std::string &ticket,
                                                      const QStringList &origins, StreamEnd &end,
                                                      StreamDirection direction)
{
    if (!listener->isListening() && !listener->listen(QHostAddress::LocalHost))
        return std::nullopt;
    streamEnds[ticket] = &end;
    const bool fromPage = direction == StreamDirection::PageToHost;
    post([ticket, origins, fromPage](UploadReceiver &receiver) {
        receiver.expectStream(ticket, origins, fromPage);
    });
    const QPointer<UploadServer> server(this);
    // The receiver drops bytes sent before the page has connected, so an end should wait for
    // connected().
    StreamConnection connection{
        [server, ticket](QByteArray bytes) {
            if (server)
                server->post([ticket, bytes = std::move(bytes)](UploadReceiver &receiver) {
                    receiver.sendOnStream(ticket, bytes);
                });
        },
        [server, ticket](qint64 taken) {
            // A running total, not an increment: after 1000 bytes and then 500 more, the second
            // call passes 1500, which replaces the 1000 in the receiver's window check.
            if (server)
                server->post([ticket, taken](UploadReceiver &receiver) {
                    receiver.acknowledgeOnStream(ticket, taken);
                });
        },
        [server, ticket](const std::optional<QString> &failure) {
            if (server)
                server->closeStream(ticket, failure);
        }};
    return StreamGrant{listener->serverPort(), std::move(connection)};
}

void UploadServer::heard(const std::string &ticket, const StreamNotice &notice)
{
    const auto found = streamEnds.find(ticket);
    // closed by its end meanwhile
    if (found == streamEnds.end())
        return;
    StreamEnd &end = *found->second;
    switch (notice.kind) {
    case StreamNotice::Kind::Connected:
        end.connected();
        return;
    case StreamNotice::Kind::Bytes:
        end.received(notice.bytes);
        return;
    case StreamNotice::Kind::Text:
        end.receivedText(notice.text);
        return;
    case StreamNotice::Kind::Closed:
        // Erased before closed() is called, since that call may open or close streams and so
        // change the table under the iterator.
        streamEnds.erase(found);
        closeWhenIdle();
        end.closed(notice.code, notice.text);
        return;
    }
}

void UploadServer::closeStream(const std::string &ticket, const std::optional<QString> &failure)
{
    streamEnds.erase(ticket);
    post([ticket, failure](UploadReceiver &receiver) { receiver.closeStream(ticket, failure); });
    closeWhenIdle();
}

void UploadServer::setDeadlines(std::chrono::milliseconds handshake,
                                std::chrono::milliseconds message)
{
    post([handshake, message](UploadReceiver &receiver) {
        receiver.setDeadlines(handshake, message);
    });
}

void UploadServer::ended(const std::string &ticket, std::optional<nlohmann::json::binary_t> bytes)
{
    const auto granted = waiting.find(ticket);
    // a ticket dropped meanwhile is the receiver's to forget
    if (granted == waiting.end())
        return;
    // the upload's bytes came on the receiver's thread; they are traced here, on the GUI thread
    if (trace::on())
        trace::transfer("upload", trace::Direction::PageToHost, granted->second.size,
                        granted->second.since, !bytes);
    Transfers &to = *granted->second.to;
    // The entry goes before the callback, which may itself grant or drop tickets; to was read out
    // first because the erase invalidates granted.
    waiting.erase(granted);
    if (bytes) {
        // An empty receipt makes the receiver close the connection as refused.
        const std::string receipt = to.uploaded(ticket, std::move(*bytes));
        post([ticket, receipt](UploadReceiver &receiver) { receiver.confirm(ticket, receipt); });
    } else {
        to.uploadFailed(ticket);
    }
    closeWhenIdle();
}

void UploadServer::post(std::function<void(UploadReceiver &)> call)
{
    postCall(receiverCourier, [receiver = receiver, call = std::move(call)] { call(*receiver); });
}

// With an upload waiting and a stream open, the upload's end leaves the listener up and the
// stream's end closes it. Connections already handed over are unaffected.
void UploadServer::closeWhenIdle()
{
    if (waiting.empty() && streamEnds.empty())
        listener->close();
}

} // namespace korvel::transport
