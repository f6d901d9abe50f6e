#pragma once

// The stream fields of typed modules (TypedModule.h): a page's ReadableStream in a request's
// data, and a host's device in an answer or push, each with its codec.

#include "ByteStream.h"
#include "TypedCodecs.h"

#include <QIODevice>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace korvel {

/// A ReadableStream that the page sends in a request's data: the ByteStream taken out of the
/// request, without a parent, which the module owns and reads as the bytes come.
struct StreamFromPage
{
    std::unique_ptr<ByteStream> stream;
};

/// A stream that the page gets in a reply, later answer, progress notice or push: the bytes of
/// \a source, of \a size (-1 when it is not known), as ByteStream::toPage sends them. The
/// library owns \a source once the value is written.
struct StreamToPage
{
    QIODevice *source = nullptr;
    qint64 size = -1;
};

namespace detail {

// Page → host only: a module cannot send a page's stream back as it came.
template <> struct Codec<StreamFromPage>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a stream"; }
    template <typename Writer> static std::string typeScript(Writer &)
    {
        return "ReadableStream<Uint8Array | ArrayBuffer | ArrayBufferView>";
    }
    static bool read(nlohmann::json &value, StreamFromPage &out, Problem &problem)
    {
        const bool binary = value.is_binary();
        out.stream.reset(ByteStream::take(value, ""));
        if (out.stream)
            return true;
        // the value of a stream that was taken or has gone is null once take looked at it
        return problem.fail(expected(),
                            binary && value.is_null() ? "a stream that is gone" : kindOf(value));
    }
};

// Host → page only: a page cannot send a host's device.
template <> struct Codec<StreamToPage>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a stream"; }
    template <typename Writer> static std::string typeScript(Writer &)
    {
        return "ReadableStream<Uint8Array>";
    }
    static bool write(const StreamToPage &value, nlohmann::json &out, Problem &problem)
    {
        if (!value.source)
            return problem.fail(expected(), "no source");
        out = ByteStream::toPage(value.source, value.size);
        return true;
    }
};

} // namespace detail
} // namespace korvel
