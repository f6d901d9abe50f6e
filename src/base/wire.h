#pragma once

// What the envelope and the byte transport both know of the wire: the error texts of replies,
// and the sizes at which values leave the channel's text for the byte path.

#include <cstddef>

namespace korvel {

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
constexpr const char *moduleNotAllowed = "module is not allowed for this page";
constexpr const char *tooLarge = "request is too large";
constexpr const char *replyTooLarge = "reply is too large";
constexpr const char *transferUnavailable = "binary transfer unavailable";
constexpr const char *malformedBinary = "request has malformed binary values";
constexpr const char *binaryNotAvailable = "binary value is not available";
constexpr const char *tooManyStreams = "too many streams";
} // namespace replyError

// Binary values of up to this many bytes travel inside the text as base64, larger ones over the
// byte path by ticket: below it a transfer of its own costs more than the base64 does.
constexpr std::size_t inlineBinaryBytes = 64 * 1024;

// Texts of more than this many bytes travel over the byte path, to a client that reads them there.
constexpr std::size_t byteTextBytes = 1 << 20;

// The largest WebSocket message of an upload: a page sends a value in messages of up to this
// size, so that neither side ever holds a value twice.
constexpr std::size_t uploadMessageBytes = 1 << 20;

} // namespace korvel
