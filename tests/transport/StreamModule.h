#pragma once

// The module "streams" of the stream tests and the benchmark, and a device of pattern bytes that
// both make as they are read (byte i is i * 31 + seed, as in BytesModule.h), never held whole.

#include <ByteStream.h>
#include <EventModule.h>
#include <PendingReply.h>

#include <QIODevice>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace streams {

// FNV-1a over bytes as they pass, and their count.
struct Sum
{
    void add(const char *data, qint64 length)
    {
        for (qint64 i = 0; i < length; ++i)
            hash = (hash ^ static_cast<std::uint8_t>(data[i])) * 0x01000193;
        size += length;
    }

    nlohmann::json toJson() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", hash);
        return {{"size", size}, {"hash", text}};
    }

    std::uint32_t hash = 0x811c9dc5;
    qint64 size = 0;
};

inline nlohmann::json patternSum(qint64 size, unsigned seed)
{
    Sum sum;
    for (qint64 i = 0; i < size; ++i) {
        const char byte = static_cast<char>(i * 31 + seed);
        sum.add(&byte, 1);
    }
    return sum.toJson();
}

// \a size bytes of the pattern of \a seed. A sequential one says that its channel finished once
// read whole; one with \a failAt fails its read there.
class PatternDevice : public QIODevice
{
public:
    PatternDevice(qint64 size, unsigned seed, bool sequential = false, qint64 failAt = -1)
        : total(size)
        , seed(seed)
        , sequential(sequential)
        , failAt(failAt)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return sequential; }
    qint64 size() const override { return sequential ? 0 : total; }
    qint64 bytesAvailable() const override
    {
        return (sequential ? total - made : 0) + QIODevice::bytesAvailable();
    }

    // the bytes that the library has read
    qint64 made = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (failAt >= 0 && made >= failAt) {
            setErrorString(QStringLiteral("the disk went away"));
            return -1;
        }
        qint64 length = std::min(maxSize, total - made);
        if (failAt >= 0)
            length = std::min(length, failAt - made);
        for (qint64 i = 0; i < length; ++i)
            data[i] = static_cast<char>((made + i) * 31 + seed);
        made += length;
        if (sequential && made == total && !finished) {
            finished = true;
            QTimer::singleShot(0, this, [this] { emit readChannelFinished(); });
        }
        return length;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const qint64 total;
    const unsigned seed;
    const bool sequential;
    const qint64 failAt;
    bool finished = false;
};

} // namespace streams

// "sum" takes the streams at the pointers data.at (default ["/data/body"]) and answers later with
// the size and hash of each, or fails with the reason of the first that was aborted; "hold"
// takes "/data/body" and answers at once, leaving the stream in held (deleted as it fails, with
// why in abortedWith); "ignore" takes nothing.
// "send" answers with {"body": a stream of data.size bytes of data.seed}, data.sequential,
// data.failAt and data.declare (the size told to the page) as given; "send-later" the same later,
// "send-progress" as a progress notice, "push" as the push "pushed", "broadcast" as a broadcast;
// "send-two" with two streams nested in data.
class StreamModule : public EventModule
{
public:
    StreamModule()
        : EventModule("streams")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        const nlohmann::json data =
            request["data"].is_object() ? request["data"] : nlohmann::json();
        if (event == "sum")
            sum(request, data);
        else if (event == "hold")
            hold(request);
        else if (event == "ignore")
            ;
        else if (event == "send")
            request["response"] = {{"body", source(data)}};
        else if (event == "send-later")
            deferReply(request).resolve({{"body", source(data)}});
        else if (event == "send-progress") {
            const PendingReply reply = deferReply(request);
            reply.progress({{"body", source(data)}});
            reply.resolve();
        } else if (event == "push")
            send("pushed", {{"body", source(data)}});
        else if (event == "broadcast")
            broadcast("broadcast", {{"body", source(data)}});
        else if (event == "send-two")
            request["response"] = {{"a", {{"b", {source(data)}}}}, {"c", source(data)}};
        else
            return false;
        return true;
    }

    // the last stream that "hold" took, and the last source that was sent
    QPointer<ByteStream> held;
    QPointer<streams::PatternDevice> sent;
    // the last stream that "sum" took, and why it was aborted
    QPointer<ByteStream> summed;
    QString abortedWith;
    qint64 expectedSize = -2;
    bool cancelled = false;

private:
    nlohmann::json source(const nlohmann::json &data)
    {
        const qint64 size = data.value("size", qint64(0));
        auto *device = new streams::PatternDevice(size, data.value("seed", 0u),
                                                  data.value("sequential", false),
                                                  data.value("failAt", qint64(-1)));
        sent = device;
        return ByteStream::toPage(device, data.value("declare", qint64(-1)));
    }

    void hold(nlohmann::json &request)
    {
        ByteStream *stream = ByteStream::take(request, "/data/body", this);
        held = stream;
        // deleted as it fails, as a module may delete what it no longer needs
        if (stream)
            QObject::connect(stream, &ByteStream::aborted, this,
                             [this, stream](const QString &reason) {
                                 abortedWith = reason;
                                 delete stream;
                             });
    }

    void sum(nlohmann::json &request, const nlohmann::json &data)
    {
        const std::vector<std::string> at =
            data.value("at", std::vector<std::string>{"/data/body"});
        const PendingReply reply = deferReply(request);
        reply.onCancel([this] { cancelled = true; });
        auto results = std::make_shared<std::vector<nlohmann::json>>(at.size());
        auto left = std::make_shared<std::size_t>(at.size());
        for (std::size_t i = 0; i < at.size(); ++i) {
            ByteStream *stream = ByteStream::take(request, at[i], this);
            if (!stream) {
                reply.reject("no stream at " + at[i]);
                return;
            }
            summed = stream;
            expectedSize = stream->expectedSize();
            auto sum = std::make_shared<streams::Sum>();
            const auto drain = [stream, sum, results, left, reply, i] {
                char buffer[65536];
                qint64 length;
                while ((length = stream->read(buffer, sizeof buffer)) > 0)
                    sum->add(buffer, length);
                if (!stream->atEnd() || (*results)[i] != nullptr)
                    return;
                (*results)[i] = sum->toJson();
                if (--*left == 0)
                    reply.resolve(oneOrAll(*results));
            };
            QObject::connect(stream, &QIODevice::readyRead, stream, drain);
            QObject::connect(stream, &QIODevice::readChannelFinished, stream, drain);
            QObject::connect(stream, &ByteStream::aborted, this,
                             [this, reply](const QString &reason) {
                                 abortedWith = reason;
                                 reply.reject(reason.toStdString());
                             });
        }
    }

    static nlohmann::json oneOrAll(const std::vector<nlohmann::json> &results)
    {
        return results.size() == 1 ? results.front() : nlohmann::json(results);
    }
};
