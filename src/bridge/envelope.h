#pragma once

// The wire format shared by replies, pushes and broadcasts: parse limits, serialization
// settings and the error replies. Everything that turns JSON into text, or text into JSON,
// goes through here so that no setting can drift between the envelopes.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>

namespace korvel {

// Deepest nesting of arrays and objects that a request may hold. Copying and serializing
// recurse once per level, so a deeper value could overflow the stack.
constexpr std::size_t maxRequestDepth = 512;

// Error texts of the replies to requests that could not be routed.
namespace replyError {
constexpr const char *needModuleName = "need module name";
constexpr const char *noModuleHandler = "can't find module handler";
constexpr const char *noEventHandler = " have not any handler";
constexpr const char *notJson = "request is not valid JSON";
constexpr const char *notObject = "request is not a JSON object";
constexpr const char *tooDeep = "request is nested too deeply";
constexpr const char *requestReplaced = "module replaced the request by a non-object";
constexpr const char *handlerFailed = "module handler failed";
constexpr const char *replyNotUtf8 = "reply is not valid UTF-8";
constexpr const char *internalFailure = "request failed";
constexpr const char *idAlreadyPending = "request id is already pending";
constexpr const char *notPending = "no pending request";
constexpr const char *noRequestId = "request has no id";
constexpr const char *abandoned = "request abandoned";
constexpr const char *untrustedPage = "page origin is not trusted";
} // namespace replyError

// The UTF-8 bytes of a request text, up to its first NUL character.
QByteArray requestBytes(const QString &text);

enum class ParsedRequest { Parsed, NotJson, TooDeep };

// Parses a request into \a request: one JSON value, whole text, comments refused, arrays and
// objects nested no deeper than maxRequestDepth.
ParsedRequest parseRequest(const QByteArray &utf8, nlohmann::json &request);

// Serializes compactly as raw UTF-8 and decodes the bytes into a QString.
// Throws nlohmann::json::type_error (316) when a string is not valid UTF-8.
QString toText(const nlohmann::json &value);

// The same compact serialization, as UTF-8 bytes.
std::string toUtf8Text(const nlohmann::json &value);

// The text of a reply that holds only "error" with the given message.
QString errorReply(const char *message);

// The page's id of a request: its "id" when that is a number or a string, null otherwise.
// Only a request with an id can be answered later.
nlohmann::json requestId(const nlohmann::json &request);

// The id that a cancel request, {"cancel":<id>} without "module", names; null for any other
// request, which is routed as before.
nlohmann::json cancelledId(const nlohmann::json &request);

// {"pending":<id>}: the reply to a request that will be answered later.
QString pendingReply(const nlohmann::json &id);

// What a later message about a pending request carries.
enum class Later { Answer, Failure, Progress };

// The later message about request \a id to \a module: the answer {"data":...,"module":...,
// "reply":<id>} ("data" left out when null), the failure {"error":...,"module":...,
// "reply":<id>}, or a progress notice {"data":...,"module":...,"progress":<id>}. An answer or
// failure holding text that is not valid UTF-8 becomes the failure "reply is not valid UTF-8".
// Throws nlohmann::json::type_error for such a progress notice.
QString laterMessage(Later kind, const std::string &module, const nlohmann::json &id,
                     nlohmann::json value);

} // namespace korvel
