#include "streams.h"

#include "../base/trace.h"
#include "ByteStream.h"
#include "tickets.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace korvel::transport {

namespace {

// the most bytes of UTF-8 in a WebSocket close frame's reason
constexpr int closeReasonBytes = 123;

// every live page stream, by ticket: a request names its stream by ticket alone
std::unordered_map<std::string, PageStream *> &pageStreams()
{
    static std::unordered_map<std::string, PageStream *> streams;
    return streams;
}

// the host's streams that no message has claimed yet, by key
std::unordered_map<std::string, HostStream *> &unclaimedStreams()
{
    static std::unordered_map<std::string, HostStream *> streams;
    return streams;
}

// \a reason, cut to what a WebSocket close frame carries, as the page cuts its own: the page
// shows it as the message of its stream's error.
QString closeReason(const QString &reason)
{
    QByteArray utf8 = reason.toUtf8();
    if (utf8.size() <= closeReasonBytes)
        return reason;
    int length = closeReasonBytes;
    // not inside a character
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;
    return QString::fromUtf8(utf8.constData(), length);
}

// Ends the stream of \a connection, with \a failure when it failed, unless it has ended.
void closeOnce(StreamConnection &connection, const std::optional<QString> &failure)
{
    if (!connection.close)
        return;
    const auto close = std::exchange(connection.close, nullptr);
    close(failure ? std::optional<QString>(closeReason(*failure)) : std::nullopt);
}

// What the page's close says of its stream: its own reason for a failure, or that it broke.
QString pageFailure(int code, const QString &reason)
{
    if (code == streamFailure && !reason.isEmpty())
        return reason;
    return QStringLiteral("the page's stream broke");
}

nlohmann::json streamValue(const std::string &text, std::uint64_t subtype)
{
    return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), subtype);
}

std::optional<std::string> streamText(const nlohmann::json &value, std::uint64_t subtype)
{
    if (!value.is_binary())
        return std::nullopt;
    const nlohmann::json::binary_t &bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != subtype)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// A user may delete the device, and the stream with it, as it hears.
void PageStream::tellEnded(ByteStream *device, const std::optional<QString> &failure)
{
    const QPointer<ByteStream> alive(device);
    if (failure) {
        device->setErrorString(*failure);
        emit device->aborted(*failure);
    }
    if (alive)
        emit device->readChannelFinished();
}

nlohmann::json pageStreamValue(const std::string &ticket)
{
    return streamValue(ticket, pageStreamSubtype);
}

std::optional<std::string> pageStreamOf(const nlohmann::json &value)
{
    return streamText(value, pageStreamSubtype);
}

// The key, a space, and the size in decimal.
nlohmann::json hostStreamValue(const HostStreamName &name)
{
    return streamValue(name.key + ' ' + std::to_string(name.size), hostStreamSubtype);
}

std::optional<HostStreamName> hostStreamOf(const nlohmann::json &value)
{
    const std::optional<std::string> text = streamText(value, hostStreamSubtype);
    if (!text)
        return std::nullopt;
    const std::size_t space = text->find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    return HostStreamName{text->substr(0, space), std::stoll(text->substr(space + 1))};
}

// ---- Page → host ----

PageStream::PageStream(std::string ticket, qint64 expectedSize)
    : ticket(std::move(ticket))
    , expected(expectedSize)
    , since(trace::now())
{
    pageStreams().emplace(this->ticket, this);
    // a stream that no request takes, or whose page never connects, is not kept
    connectDeadline.setSingleShot(true);
    connectDeadline.setInterval(ticketLifetime);
    QObject::connect(&connectDeadline, &QTimer::timeout, [this] {
        if (!open || !isTaken())
            abort(QStringLiteral("the page's stream did not come"));
    });
    connectDeadline.start();
}

PageStream::~PageStream()
{
    closeOnce(connection, QStringLiteral("the host closed the stream"));
    pageStreams().erase(ticket);
}

PageStream *PageStream::live(const std::string &ticket)
{
    const auto found = pageStreams().find(ticket);
    return found == pageStreams().end() ? nullptr : found->second;
}

PageStream *PageStream::untaken(const std::string &ticket)
{
    PageStream *stream = live(ticket);
    return stream && !stream->isTaken() ? stream : nullptr;
}

void PageStream::granted(StreamConnection granted)
{
    connection = std::move(granted);
}

ByteStream *PageStream::takeInto(std::unique_ptr<PageStream> stream, QObject *parent)
{
    PageStream *state = stream.get();
    auto *device = new ByteStream(std::move(stream));
    device->setParent(parent);
    state->device = device;
    device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (state->open)
        state->connectDeadline.stop();
    // What happened before the module took it, told once the module can listen.
    const QString failure = state->failureBeforeTake;
    if (!failure.isEmpty())
        device->setErrorString(failure);
    QMetaObject::invokeMethod(
        device,
        [device, state, failure] {
            if (!failure.isEmpty()) {
                tellEnded(device, failure);
                return;
            }
            const QPointer<ByteStream> alive(device);
            if (state->buffered > 0)
                emit device->readyRead();
            if (alive && state->ended)
                tellEnded(device, std::nullopt);
        },
        Qt::QueuedConnection);
    return device;
}

void PageStream::abort(const QString &reason)
{
    if (ended)
        return;
    closeOnce(connection, reason);
    end(reason);
}

void PageStream::cancel()
{
    closeOnce(connection, QStringLiteral("the host closed the stream"));
    ended = true;
    chunks.clear();
    buffered = 0;
}

qint64 PageStream::read(char *data, qint64 maxSize)
{
    if (buffered == 0)
        return ended ? -1 : 0;
    qint64 copied = 0;
    while (copied < maxSize && !chunks.empty()) {
        const QByteArray &chunk = chunks.front();
        const qint64 length = std::min<qint64>(maxSize - copied, chunk.size() - readOffset);
        std::memcpy(data + copied, chunk.constData() + readOffset, static_cast<size_t>(length));
        copied += length;
        readOffset += length;
        if (readOffset == chunk.size()) {
            chunks.pop_front();
            readOffset = 0;
        }
    }
    buffered -= copied;
    taken += copied;
    acknowledgeWhenDue();
    return copied;
}

// Told in steps, not per read: the page sends on as long as the window has room.
void PageStream::acknowledgeWhenDue()
{
    if (!open || ended || taken == acknowledged)
        return;
    if (taken - acknowledged < streamWindowBytes / 8 && buffered > 0)
        return;
    acknowledged = taken;
    if (connection.acknowledge)
        connection.acknowledge(taken);
}

void PageStream::connected()
{
    open = true;
    if (isTaken())
        connectDeadline.stop();
}

void PageStream::received(const QByteArray &bytes)
{
    if (ended || bytes.isEmpty())
        return;
    chunks.push_back(bytes);
    buffered += bytes.size();
    arrived += bytes.size();
    if (device)
        emit device->readyRead();
}

// The page says that its stream ended; it then closes. A close alone is no end: the engine closes
// the sockets of a document that goes normally too.
void PageStream::receivedText(const QString &text)
{
    if (text == QLatin1String("end"))
        end(std::nullopt);
}

void PageStream::closed(int code, const QString &reason)
{
    connection.close = nullptr;
    end(pageFailure(code, reason));
}

void PageStream::end(std::optional<QString> failure)
{
    if (ended)
        return;
    ended = true;
    connectDeadline.stop();
    if (trace::on())
        trace::transfer("stream", trace::Direction::PageToHost, std::size_t(arrived), since,
                        failure.has_value());
    if (failure) {
        chunks.clear();
        buffered = 0;
    }
    if (!device) {
        // told once a module takes it
        if (failure)
            failureBeforeTake = *failure;
        return;
    }
    tellEnded(device, failure);
}

// ---- Host → page ----

// The application's child, so that a stream still waiting for its page when the application
// ends goes with it.
HostStream::HostStream(QIODevice *source, qint64 size)
    : QObject(QCoreApplication::instance())
    , ownKey(newTicket())
    , source(source)
    , declared(size)
    , since(trace::now())
{
    unclaimedStreams().emplace(ownKey, this);
    source->setParent(this);
    connect(source, &QIODevice::readyRead, this, &HostStream::pump);
    connect(source, &QIODevice::readChannelFinished, this, [this] {
        readChannelFinished = true;
        pump();
    });
    connect(source, &QIODevice::aboutToClose, this, &HostStream::sourceGone);
    connect(source, &QObject::destroyed, this, &HostStream::sourceGone);
    lifetime.setSingleShot(true);
    lifetime.setInterval(ticketLifetime);
    connect(&lifetime, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("the page did not open the stream")); });
    lifetime.start();
}

HostStream::~HostStream()
{
    if (trace::on())
        trace::transfer("stream", trace::Direction::HostToPage, std::size_t(sent), since,
                        !finished);
    const auto found = unclaimedStreams().find(ownKey);
    if (found != unclaimedStreams().end() && found->second == this)
        unclaimedStreams().erase(found);
    // the source's own close, as it is deleted, is no failure of the stream
    if (source)
        source->disconnect(this);
    closeOnce(connection, QStringLiteral("the host's stream went"));
}

HostStream *HostStream::claim(const std::string &key)
{
    const auto found = unclaimedStreams().find(key);
    if (found == unclaimedStreams().end())
        return nullptr;
    HostStream *stream = found->second;
    unclaimedStreams().erase(found);
    return stream;
}

void HostStream::offered()
{
    lifetime.start();
}

void HostStream::granted(StreamConnection granted)
{
    grantedOnce = true;
    connection = std::move(granted);
}

void HostStream::fail(const QString &reason)
{
    if (done)
        return;
    done = true;
    closeOnce(connection, reason);
    deleteLater();
}

void HostStream::connected()
{
    if (done)
        return;
    open = true;
    lifetime.stop();
    if (!source || !source->isOpen() || !source->isReadable()) {
        fail(QStringLiteral("the host's source is not open for reading"));
        return;
    }
    pump();
}

// The page sends no bytes on a stream from the host.
void HostStream::received(const QByteArray &)
{
    fail(QStringLiteral("the page broke the stream"));
}

void HostStream::receivedText(const QString &text)
{
    bool number = false;
    const qint64 total = text.toLongLong(&number);
    if (!number || total < takenByPage || total > sent) {
        fail(QStringLiteral("the page broke the stream"));
        return;
    }
    takenByPage = total;
    pump();
}

void HostStream::closed(int, const QString &)
{
    connection.close = nullptr;
    if (done)
        return;
    // the page cancelled, or its document went
    done = true;
    deleteLater();
}

void HostStream::pump()
{
    if (!open || done)
        return;
    while (!done && sent - takenByPage < streamWindowBytes) {
        if (!sendChunk())
            return;
    }
}

bool HostStream::sendChunk()
{
    QByteArray chunk(static_cast<int>(streamChunkBytes), Qt::Uninitialized);
    const qint64 length = source->read(chunk.data(), chunk.size());
    if (length < 0) {
        const QString why = source->errorString();
        fail(why.isEmpty() ? QStringLiteral("the host's source could not be read") : why);
        return false;
    }
    if (length == 0) {
        if (sourceEnded())
            finish();
        return false;
    }
    if (declared >= 0 && length > declared - sent) {
        fail(QStringLiteral("the host's source gave more bytes than its size"));
        return false;
    }
    chunk.truncate(static_cast<int>(length));
    sent += length;
    connection.send(std::move(chunk));
    if (sourceEnded())
        finish();
    return !done;
}

// At its end, and nothing more to come: a sequential device once it said its channel finished.
bool HostStream::sourceEnded() const
{
    if (source->isSequential())
        return readChannelFinished && source->bytesAvailable() == 0;
    return source->atEnd();
}

void HostStream::finish()
{
    if (declared >= 0 && sent != declared) {
        fail(QStringLiteral("the host's source ended before its size"));
        return;
    }
    done = true;
    finished = true;
    closeOnce(connection, std::nullopt);
    deleteLater();
}

void HostStream::sourceGone()
{
    fail(QStringLiteral("the host's source was closed before its end"));
}

} // namespace korvel::transport
