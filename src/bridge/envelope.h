#pragma once

// The wire format shared by replies, pushes and broadcasts: parse limits, serialization
// settings and the error replies, whose texts base/wire.h holds. Everything that turns JSON
// into text, or text into JSON, goes through here so that no setting can drift between the
// envelopes.

#include "../base/wire.h"
#include "../transport/bytes.h"
#include "../transport/streams.h"
#include "EventModule.h"
#include "JsonPointer.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

namespace transport {
class Transfers;
}

// Deepest nesting of arrays and objects that a request may hold. Copying and serializing
// recurse once per level, so a deeper value could overflow the stack.
constexpr std::size_t maxRequestDepth = 512;

// The members that every request is looked up by, as keys of the parsed object: a C string
// would be measured again at each member that a lookup passes.
namespace member {
extern const nlohmann::json::object_t::key_type module;
extern const nlohmann::json::object_t::key_type event;
extern const nlohmann::json::object_t::key_type id;
extern const nlohmann::json::object_t::key_type binary;
extern const nlohmann::json::object_t::key_type error;
extern const nlohmann::json::object_t::key_type response;
} // namespace member

// Objects of up to this many members are searched member by member.
constexpr std::size_t fewMembers = 8;

// The member \a name of the JSON object \a object; null when it has none. A request has a
// handful of members: walking them, comparing lengths first, costs less than the map's
// comparisons of whole strings, which a larger object still gets.
inline const nlohmann::json *findMember(const nlohmann::json &object,
                                        const nlohmann::json::object_t::key_type &name)
{
    const auto &members = object.get_ref<const nlohmann::json::object_t &>();
    if (members.size() > fewMembers) {
        const auto found = members.find(name);
        return found == members.end() ? nullptr : &found->second;
    }
    for (const auto &member : members) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

inline nlohmann::json *findMember(nlohmann::json &object,
                                  const nlohmann::json::object_t::key_type &name)
{
    return const_cast<nlohmann::json *>(findMember(std::as_const(object), name));
}

// The UTF-8 bytes of a request text, up to its first NUL character.
QByteArray requestBytes(const QString &text);

// The same of a request text that the page uploaded, left where they are: \a uploaded must
// outlive them.
QByteArray requestBytes(const nlohmann::json::binary_t &uploaded);

enum class ParsedRequest { Parsed, NotJson, TooDeep };

// Parses a request into \a request: one JSON value, whole text, comments refused, arrays and
// objects nested no deeper than maxRequestDepth. \a rounded gets the numbers that were not read
// as written (see roundednumbers.h); it stays empty for nearly every request.
ParsedRequest parseRequest(const QByteArray &utf8, nlohmann::json &request,
                           std::vector<EventModule::RoundedNumber> &rounded);

// Serializes compactly as raw UTF-8 and decodes the bytes into a QString.
// Throws nlohmann::json::type_error (316) when a string is not valid UTF-8.
QString toText(const nlohmann::json &value);

// The same compact serialization, as UTF-8 bytes.
std::string toUtf8Text(const nlohmann::json &value);

// The text of a reply that holds only "error" with the given message.
QString errorReply(const char *message);

// true for the text of an error reply or a later failure, which begins with its "error" member.
bool isFailureText(const QString &text);
bool isFailureText(const std::string &utf8);
// The event that a request names: its "event" when that is a string, empty otherwise. A request
// without one gets "event":null, as its module has always seen it.
std::string requestEvent(nlohmann::json &request);

// The page's id of a request object: its "id" when that is a number or a string, null otherwise.
// Only a request with an id can be answered later.
nlohmann::json requestId(const nlohmann::json &request);

// The id that a cancel request, {"cancel":<id>} without "module", names; null for any other
// request, which is routed as before.
nlohmann::json cancelledId(const nlohmann::json &request);

// {"pending":<id>}: the reply to a request that will be answered later.
QString pendingReply(const nlohmann::json &id);

// A bytes' ticket, and what the page fetches under it.
struct Offer
{
    std::string ticket;
    transport::Bytes bytes;
};

// A host's stream, by the key of its value, and the ticket under which the page opens it.
struct StreamOffer
{
    std::string ticket;
    std::string key;
};

// An envelope's text for the page, and the bytes and streams that it names by ticket, which the
// page fetches or opens once it has the text. Made on any thread; its offers are made on the GUI
// thread as it is sent.
struct PageText
{
    std::string utf8;
    std::vector<Offer> offers;
    std::vector<StreamOffer> streams;
    // What the page gets instead when the text cannot reach it (too long for the channel, or no
    // byte path for its offers): the error reply or failure for the message given. Empty for a
    // message that has no failure of its own (a push, a progress notice): nothing is sent then.
    std::function<std::string(const char *error)> instead;
};

// A binary value taken out of an envelope: the JSON Pointer to its place, and its bytes, or the
// host's stream that it stands for.
struct BinaryValue
{
    std::string at;
    transport::Bytes bytes;
    std::optional<transport::HostStreamName> stream;
};

// Takes every binary value out of \a envelope, in document order, leaving null in its place. A
// page's stream that a module put there becomes null: it stays the host's.
std::vector<BinaryValue> takeBinaryValues(nlohmann::json &envelope);

// The text of \a envelope, whose binary values \a values were taken out of it: they are named in
// its member "binary", each {"at":<JSON Pointer>} with "base64":<text> up to inlineBinaryBytes and
// "ticket":<new ticket> beyond; a stream with "stream":<new ticket> and its "size" when known. \a envelope is left as it was. Throws as toText does.
PageText pageText(nlohmann::json &envelope, const std::vector<BinaryValue> &values);

// The text of \a envelope, with its binary values taken out and named.
PageText pageText(nlohmann::json envelope);

// The text of the reply {"<member>":value}, or {} without a member; "error" replies instead of
// a text that cannot reach the page.
PageText replyText(const char *member, nlohmann::json value);

// {"text":<ticket>}: the envelope's text is on offer under the ticket.
std::string textTicket(const std::string &ticket);

// What a later message about a pending request carries.
enum class LaterKind { Answer, Failure, Progress };

// The later message about request \a id to \a module: the answer {"data":...,"module":...,
// "reply":<id>} ("data" left out when null), the failure {"error":...,"module":...,
// "reply":<id>}, or a progress notice {"data":...,"module":...,"progress":<id>}. An answer or
// failure holding text that is not valid UTF-8 becomes the failure "reply is not valid UTF-8".
// Throws nlohmann::json::type_error for such a progress notice.
PageText laterMessage(LaterKind kind, const std::string &module, const nlohmann::json &id,
                      nlohmann::json value);

// {"accept":"text"}, without "module": the page's client reads texts by ticket from now on, until
// its document goes. Answered by acceptReply.
bool acceptsTextTickets(const nlohmann::json &request);

// {"limits":{"inlineBinary":<bytes>,"longText":<bytes>,"uploadMessage":<bytes>,
// "streamWindow":<bytes>}}: the sizes of the byte path above, and the window of a stream, which
// the page's client goes by.
QString acceptReply();

// The declared sizes of {"streams":[<size or -1>,...]}, without "module": the page asks to open
// streams to the host. Nullopt for any other request.
std::optional<std::vector<qint64>> streamSizes(const nlohmann::json &request);

// {"streams":{"port":<port>,"tickets":[<ticket>,...]}}: the page opens each stream at
// ws://127.0.0.1:<port>/<ticket>.
QString streamsReply(unsigned port, const std::vector<std::string> &tickets);

// The ticket that {"stream":<ticket>}, without "module", names: the page opens the host's stream
// on offer under it. Empty for any other request.
std::string openedStream(const nlohmann::json &request);

// {"stream":{"port":<port>}}: the page opens the host's stream at ws://127.0.0.1:<port>/<ticket>.
QString streamReply(unsigned port);

// The sizes of {"upload":[<size>,...]}, without "module": the page asks to upload binary values of
// these sizes. Nullopt for any other request, which is routed as before.
std::optional<std::vector<std::size_t>> uploadSizes(const nlohmann::json &request);

// {"upload":{"port":<port>,"tickets":[<ticket>,...]}}: the page uploads each value to
// ws://127.0.0.1:<port>/<ticket> and gets its receipt back over the socket.
QString uploadReply(unsigned port, const std::vector<std::string> &tickets);

// The receipt that {"text":<receipt>}, without "module", names: the request whose text the page
// uploaded. Empty for any other request.
std::string textReceipt(const nlohmann::json &request);

enum class BinaryValues { None, Placed, PlacedStreams, Malformed, NotAvailable };

// Puts the binary values that the request's member "binary" names into their places, and removes
// the member. Each place is {"at":<JSON Pointer to a null inside "data">} with "base64":<text>,
// "ticket":<receipt> of bytes that the page uploaded to \a transfers, or "stream":<ticket> of a
// stream reserved there (PlacedStreams then).
BinaryValues placeBinaryValues(nlohmann::json &request, transport::Transfers &transfers);

} // namespace korvel
