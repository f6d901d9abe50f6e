/*
 * Carries byte streams across the JSON boundary: take() turns a page's stream value within a
 * request into a readable device, and toPage() turns a host device into a value for the page. The
 * device is sequential and read-only, and passes its reads on to the PageStream it owns.
 */
#include "ByteStream.h"

#include "streams.h"
#include "tickets.h"

#include <algorithm>

namespace transport = korvel::transport;

ByteStream *ByteStream::take(nlohmann::json &request, const std::string &pointer, QObject *parent)
{
    nlohmann::json *place = nullptr;
    try {
        const nlohmann::json::json_pointer at(pointer);
        if (!request.contains(at))
            return nullptr;
        // contains() has to come first, since operator[] would insert a missing member into the
        // request.
        place = &request[at];
    } catch (const nlohmann::json::exception &) {
        return nullptr;
    }
    const std::optional<std::string> ticket = transport::pageStreamOf(*place);
    if (!ticket)
        return nullptr;
    *place = nullptr;
    // The member is null by now, even if the lookup fails.
    transport::PageStream *stream = transport::PageStream::untaken(*ticket);
    if (!stream || !stream->owner)
        return nullptr;
    return transport::PageStream::takeInto(stream->owner->releaseStream(*ticket), parent);
}

nlohmann::json ByteStream::toPage(QIODevice *source, qint64 size)
{
    if (!source)
        return nullptr;
    // Any negative size becomes -1, while 0 stays 0.
    const qint64 declared = std::max<qint64>(size, -1);
    const auto *stream = new transport::HostStream(source, declared);
    return transport::hostStreamValue({stream->key(), declared});
}

ByteStream::ByteStream(std::unique_ptr<transport::PageStream> state)
    : state(std::move(state))
{}

ByteStream::~ByteStream() = default;

qint64 ByteStream::expectedSize() const
{
    return state->expectedSize();
}

bool ByteStream::isSequential() const
{
    return true;
}

qint64 ByteStream::bytesAvailable() const
{
    // Bytes in QIODevice's own buffer have already left the state, so both are counted.
    return state->available() + QIODevice::bytesAvailable();
}

bool ByteStream::atEnd() const
{
    return state->atEnd() && QIODevice::bytesAvailable() == 0;
}

void ByteStream::close()
{
    // A stream read to its end has nothing left to cancel.
    if (!state->atEnd())
        state->cancel();
    QIODevice::close();
}

qint64 ByteStream::readData(char *data, qint64 maxSize)
{
    return state->read(data, maxSize);
}

qint64 ByteStream::writeData(const char *, qint64)
{
    return -1;
}
