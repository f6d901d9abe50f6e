/*
 * Turns what happens to a request into trace events. RequestTrace objects form a stack through the
 * pointer current: the constructor puts an object on top, the destructor takes it off, and the
 * static functions work on the top one in between. A whole request is written once, by its end,
 * while refusals, pushes and the stages of a later answer are written as they happen. The pointer
 * is shared without a lock, so these objects belong on one thread.
 */
#include "bridgetrace.h"

#include "envelope.h"

using nlohmann::json;

namespace korvel {

namespace {

constexpr const char *requestCategory = "request";
constexpr const char *laterCategory = "later";

// the innermost request under way
RequestTrace *current = nullptr;

// The UTF-8 length of \a text, without converting it.
std::size_t utf8Size(const QString &text)
{
    // The unit 0xE9 (é) counts 2 and 0x20AC (the euro sign) counts 3; an emoji made of two
    // surrogates counts 2 + 2 = 4.
    std::size_t bytes = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // a surrogate pair is four bytes, two for each half
        bytes += unit < 0x80 ? 1 : unit < 0x800 || c.isSurrogate() ? 2 : 3;
    }
    return bytes;
}

// Empty when the member is absent or no string, and also when \a object is no JSON object, since
// find then returns end().
std::string memberText(const json &object, const char *member)
{
    const auto found = object.find(member);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string traceName(const std::string &module, const json &request)
{
    return trace::eventName(module, memberText(request, "event"));
}

RequestTrace::RequestTrace(std::string origin)
    : start(trace::now())
    , origin(std::move(origin))
    , enclosing(current)
{
    // The member enclosing has already saved the old value here; setting current any earlier would
    // make the object enclose itself.
    current = this;
}

RequestTrace::~RequestTrace()
{
    // Right only if objects die in the reverse order of their making, as locals do; otherwise
    // current would point to a dead one.
    current = enclosing;
}

void RequestTrace::end(const QString &reply)
{
    // Looked at before the arguments are built, because utf8Size walks the whole reply.
    if (!trace::on())
        return;
    trace::complete({requestCategory, name}, start,
                    trace::Args()
                        .number("bytesIn", bytesIn)
                        .number("bytesOut", utf8Size(reply))
                        .text("origin", origin)
                        .flag("failed", isFailureText(reply)));
}

void RequestTrace::textBytes(std::size_t bytes)
{
    if (current)
        current->bytesIn = bytes;
}

void RequestTrace::route(const std::string &module, const json &request)
{
    if (current)
        current->name = traceName(module, request);
}

std::int64_t RequestTrace::arrival()
{
    return current ? current->start : trace::now();
}

void RequestTrace::refuse(const char *reason)
{
    // The size is the one textBytes stored, so it is 0 if the refusal comes before that call.
    if (current)
        traceRefusal(reason, current->origin, current->bytesIn);
}

void traceRefusal(const char *reason, const std::string &origin, std::size_t bytes)
{
    trace::instant(
        {"refusal", "refused"},
        trace::Args().text("reason", reason).text("origin", origin).number("bytes", bytes));
}

void tracePush(const std::string &module, const json &envelope, std::size_t bytes,
               std::size_t pages)
{
    const bool broadcast = memberText(envelope, "module") == "*";
    trace::instant(
        {broadcast ? "broadcast" : "push", trace::eventName(module, memberText(envelope, "event"))},
        trace::Args().number("bytes", bytes).number("pages", pages));
}

void traceLaterBegin(const std::string &name, std::uint64_t serial)
{
    // The slice starts at the arrival of the innermost request, so this must run while that
    // request's RequestTrace still lives; later it would start at the present moment.
    trace::async(trace::Async::Begin, {laterCategory, name}, serial, RequestTrace::arrival(),
                 trace::Args());
}

void traceLaterProgress(std::uint64_t serial, std::size_t bytes)
{
    trace::async(trace::Async::Step, {laterCategory, "progress"}, serial, trace::now(),
                 trace::Args().number("bytes", bytes));
}

void traceLaterEnd(const std::string &name, std::uint64_t serial, const std::string &utf8)
{
    trace::async(trace::Async::End, {laterCategory, name}, serial, trace::now(),
                 trace::Args().number("bytes", utf8.size()).flag("failed", isFailureText(utf8)));
}

void traceLaterCancel(const std::string &name, std::uint64_t serial)
{
    // One time serves both events, so the cancel mark falls exactly on the end of the slice.
    const std::int64_t at = trace::now();
    trace::async(trace::Async::Step, {laterCategory, "cancel"}, serial, at, trace::Args());
    trace::async(trace::Async::End, {laterCategory, name}, serial, at,
                 trace::Args().flag("cancelled", true));
}

} // namespace korvel
