#pragma once

// What the bridge writes to the trace (src/base/trace.h): its event names, categories and
// arguments, in one place. Every function here writes only while a trace runs; the callers look
// at trace::on() first, so that an untraced request pays nothing more.

#include "../base/trace.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// "<module>.<event>" of a request to \a module.
std::string traceName(const std::string &module, const nlohmann::json &request);

// The time of one request text, from its arrival to its reply's leaving, written as it ends.
// Nested ones (a module's nested event loop took another request) are kept apart: the names
// and sizes that the routing learns go to the innermost.
class RequestTrace
{
public:
    // \a origin is the origin of the document that sent the text.
    explicit RequestTrace(std::string origin);
    ~RequestTrace();

    RequestTrace(const RequestTrace &) = delete;
    RequestTrace &operator=(const RequestTrace &) = delete;

    // Writes the request's slice, which \a reply ends.
    void end(const QString &reply);

    // The innermost request text is \a bytes long (the uploaded text, for a request whose text
    // came over the byte path).
    static void textBytes(std::size_t bytes);

    // The innermost request goes to \a module.
    static void route(const std::string &module, const nlohmann::json &request);

    // When the innermost request came; now when there is none.
    static std::int64_t arrival();

    // The innermost request is refused for \a reason, before any module saw it.
    static void refuse(const char *reason);

private:
    const std::int64_t start;
    const std::string origin;
    std::string name = "(no module)";
    std::size_t bytesIn = 0;
    RequestTrace *const enclosing;
};

// A request from a document of \a origin, \a bytes long, refused before any module saw it.
void traceRefusal(const char *reason, const std::string &origin, std::size_t bytes);

// A push or broadcast of \a module's \a envelope, \a bytes long, sent to \a pages pages.
void tracePush(const std::string &module, const nlohmann::json &envelope, std::size_t bytes,
               std::size_t pages);

// The slice of the later answer of the request \a name, which \a serial tells from others, from
// the request's arrival; its progress notices and its cancel are moments inside it.
void traceLaterBegin(const std::string &name, std::uint64_t serial);
void traceLaterProgress(std::uint64_t serial, std::size_t bytes);
// \a utf8 is the answer's or failure's text.
void traceLaterEnd(const std::string &name, std::uint64_t serial, const std::string &utf8);
void traceLaterCancel(const std::string &name, std::uint64_t serial);

} // namespace korvel
