#pragma once

// The socket over which pages upload binary values and long texts. It listens on 127.0.0.1, and
// only while an upload may come, and hands every connection to a thread of its own, whose
// receiver checks the connection's Origin and ticket before it reads any payload and takes the
// bytes; only the bytes, once whole, come back to the GUI thread, by a queued call.

#include <QObject>
#include <QStringList>
#include <QThread>

#include "streams.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTcpServer;

namespace korvel::transport {

class Transfers;
class UploadReceiver;
struct StreamNotice;

class UploadServer : public QObject
{
    Q_OBJECT

public:
    // The application's server, made on first use. GUI thread only.
    static UploadServer &instance();

    ~UploadServer() override;

    // Lets a document whose Origin is one of \a origins upload \a size bytes under \a ticket,
    // which \a to keeps until the upload ends or is dropped; returns the port, 0 when the server
    // cannot listen.
    quint16 expect(const std::string &ticket, std::size_t size, const QStringList &origins,
                   Transfers &to);

    // Stops the uploads of \a tickets that have not yet ended.
    void drop(const std::vector<std::string> &tickets);

    // Lets a document whose Origin is one of \a origins open a stream under \a ticket, whose
    // connection \a end hears until either side closes it; nullopt when the server cannot
    // listen.
    std::optional<StreamGrant> expectStream(const std::string &ticket, const QStringList &origins,
                                            StreamEnd &end, StreamDirection direction);

    // Sets the deadlines of the connections that come from now on, for a test that needs others
    // than handshakeDeadline and messageDeadline.
    void setDeadlines(std::chrono::milliseconds handshake, std::chrono::milliseconds message);

private:
    UploadServer();

    // The upload of \a ticket ended, with its bytes when they all came.
    void ended(const std::string &ticket, std::optional<nlohmann::json::binary_t> bytes);
    void heard(const std::string &ticket, const StreamNotice &notice);
    void closeStream(const std::string &ticket, const std::optional<QString> &failure);
    void post(std::function<void(UploadReceiver &)> call);
    void closeWhenIdle();

    QThread thread;
    // the receiver and its courier live on the thread, and go when it ends
    QObject *const receiverCourier;
    UploadReceiver *const receiver;
    QTcpServer *const listener;
    struct Granted
    {
        std::size_t size;
        // when it was granted, on the trace's clock
        std::int64_t since;
        // whose the ticket is: it drops the ticket here before it goes
        Transfers *to;
    };
    // tickets granted whose upload has not ended; the server listens while there are any
    std::unordered_map<std::string, Granted> waiting;
    // the ends of the streams granted and not closed, by ticket; the server listens for them too
    std::unordered_map<std::string, StreamEnd *> streamEnds;
};

} // namespace korvel::transport
