#pragma once

// Streams between a page and the host, each over a WebSocket connection of its own to the upload
// socket, opened by the page under a ticket. The side that sends never has more than
// streamWindowBytes sent that the other has not taken: the receiver tells it, in text messages,
// how many bytes it has taken in all. Each side ends its stream in a text message, "end" after
// its last byte, and the host "fail <reason>" too; a page fails or cancels its own with close
// code streamFailure and the reason. A close alone is no end: the engine closes a going document's
// sockets normally. Everything here is the GUI thread's.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ByteStream;
class QIODevice;

namespace korvel::transport {

class Transfers;

// The most bytes that one side of a stream may have sent and the other not taken.
constexpr qint64 streamWindowBytes = 8 << 20;
// The bytes of a source that the host reads, and sends, at a time.
constexpr qint64 streamChunkBytes = 1 << 20;
// The most streams that one document may have open at once.
constexpr std::size_t maxOpenStreams = 64;
// The close code with which a page fails or cancels its stream; its reason says why.
constexpr int streamFailure = 4000;

// What the GUI thread's end of a stream hears of its connection.
class StreamEnd
{
public:
    virtual ~StreamEnd() = default;
    virtual void connected() = 0;
    virtual void received(const QByteArray &bytes) = 0;
    virtual void receivedText(const QString &text) = 0;
    // The connection closed with \a code (1006 when it broke); the connection is gone.
    virtual void closed(int code, const QString &reason) = 0;
};

// What a stream's end does with its connection, which the upload socket keeps on its thread.
struct StreamConnection
{
    std::function<void(QByteArray bytes)> send;
    // tells the page how many bytes the host has taken in all
    std::function<void(qint64 taken)> acknowledge;
    // ends the stream, with \a failure when it failed, or forgets the grant when no connection
    // came; the end hears nothing more
    std::function<void(const std::optional<QString> &failure)> close;
};

// A ticket's grant on the upload socket for a stream, and what drives it.
struct StreamGrant
{
    quint16 port;
    StreamConnection connection;
};

enum class StreamDirection { PageToHost, HostToPage };

// A stream in a request, or in a message to the page, is a binary value of one of these
// subtypes: JSON text cannot make a binary value, so no page can forge one.
constexpr std::uint64_t pageStreamSubtype = 0x4b50;
constexpr std::uint64_t hostStreamSubtype = 0x4b48;

// The value that stands for the page's stream under \a ticket in its request.
nlohmann::json pageStreamValue(const std::string &ticket);
// The ticket of the page's stream that \a value stands for; nullopt when it stands for none.
std::optional<std::string> pageStreamOf(const nlohmann::json &value);

// A host's stream as a message names it: the key of the unclaimed stream, and its size or -1.
struct HostStreamName
{
    std::string key;
    qint64 size;
};

// The value that stands for the host's stream \a name in a message.
nlohmann::json hostStreamValue(const HostStreamName &name);
// The host's stream that \a value stands for; nullopt when it stands for none.
std::optional<HostStreamName> hostStreamOf(const nlohmann::json &value);

// The host's end of a page's stream, before and after a module took it as a ByteStream.
class PageStream : public StreamEnd
{
public:
    PageStream(std::string ticket, qint64 expectedSize);
    ~PageStream() override;

    // The stream under \a ticket while it lives and no module has taken it; null otherwise.
    static PageStream *untaken(const std::string &ticket);
    // The stream under \a ticket while it lives.
    static PageStream *live(const std::string &ticket);

    // Starts waiting for the page's connection under \a grant.
    void granted(StreamConnection connection);
    // the transfers that own the stream until a module takes it
    Transfers *owner = nullptr;
    // The ByteStream that a module takes, a child of \a parent, which owns this from now on.
    static ByteStream *takeInto(std::unique_ptr<PageStream> stream, QObject *parent);
    bool isTaken() const { return device != nullptr; }

    // Ends the stream with \a reason on both sides.
    void abort(const QString &reason);
    // Closed or deleted by the host before its end: the page's stream is cancelled.
    void cancel();

    qint64 expectedSize() const { return expected; }
    qint64 available() const { return buffered; }
    bool atEnd() const { return ended && buffered == 0; }
    bool hasEnded() const { return ended; }
    // Reads up to \a maxSize bytes; -1 once the stream has ended and nothing is left.
    qint64 read(char *data, qint64 maxSize);

    void connected() override;
    void received(const QByteArray &bytes) override;
    void receivedText(const QString &text) override;
    void closed(int code, const QString &reason) override;

private:
    // Tells the users of \a device that its stream ended, with \a failure if it failed.
    static void tellEnded(ByteStream *device, const std::optional<QString> &failure);
    void acknowledgeWhenDue();
    // The connection's end; the device hears of it.
    void end(std::optional<QString> failure);

    const std::string ticket;
    const qint64 expected;
    StreamConnection connection;
    ByteStream *device = nullptr;
    std::deque<QByteArray> chunks;
    // bytes of the first chunk already read
    qint64 readOffset = 0;
    qint64 buffered = 0;
    qint64 taken = 0;
    qint64 acknowledged = 0;
    qint64 arrived = 0;
    // when it was reserved, on the trace's clock
    const std::int64_t since;
    bool ended = false;
    bool open = false;
    // why it failed before a module took it, told once one does
    QString failureBeforeTake;
    // ends a stream whose page never connects
    QTimer connectDeadline;
};

// The host's end of a stream to the page: it owns the source, reads it as the page takes its
// bytes, and deletes itself once the stream has ended.
class HostStream : public QObject, public StreamEnd
{
    Q_OBJECT

public:
    // Takes \a source; deleted with it unless a page's message claims it within ticketLifetime.
    HostStream(QIODevice *source, qint64 size);
    ~HostStream() override;

    // The key under which toPage's value names the stream, until a message to a page claims it.
    const std::string &key() const { return ownKey; }
    // The unclaimed stream under \a key, taken out of the table of unclaimed streams.
    static HostStream *claim(const std::string &key);

    // Claimed by a message to a page: the page has ticketLifetime to open it.
    void offered();
    // Opened by the page under \a grant.
    void granted(StreamConnection connection);
    bool isGranted() const { return grantedOnce; }
    // Fails the stream on both sides with \a reason and deletes it.
    void fail(const QString &reason);

    void connected() override;
    void received(const QByteArray &bytes) override;
    // the page's total of the bytes that it has taken
    void receivedText(const QString &text) override;
    void closed(int code, const QString &reason) override;

private:
    void pump();
    // Reads and sends one chunk; false when there was nothing to read now.
    bool sendChunk();
    bool sourceEnded() const;
    void finish();
    void sourceGone();

    const std::string ownKey;
    QPointer<QIODevice> source;
    const qint64 declared;
    StreamConnection connection;
    qint64 sent = 0;
    qint64 takenByPage = 0;
    bool open = false;
    bool grantedOnce = false;
    bool readChannelFinished = false;
    bool done = false;
    // true once the page had every byte
    bool finished = false;
    // when it was made, on the trace's clock
    const std::int64_t since;
    QTimer lifetime;
};

} // namespace korvel::transport
