/*
 * Translates between the texts exchanged with a page and JSON values, in both directions. An
 * incoming text is cut at its first NUL, parsed under a depth limit, and then either read as a
 * control request, which names no module, or has its binary values put back into the nulls that
 * stand for them. An outgoing value goes the other way: its binary values are replaced by null and
 * listed under "binary", as base64 when short and as tickets otherwise. The resulting PageText
 * carries the JSON together with the offers and streams its tickets stand for, so the two must
 * stay together.
 */
#include "envelope.h"

#include "../transport/tickets.h"
#include "roundednumbers.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvel {

namespace member {
// Keys kept ready in the type the JSON object uses, so that a lookup need not build a string
// first.
const nlohmann::json::object_t::key_type module = "module";
const nlohmann::json::object_t::key_type event = "event";
const nlohmann::json::object_t::key_type id = "id";
const nlohmann::json::object_t::key_type binary = "binary";
const nlohmann::json::object_t::key_type error = "error";
const nlohmann::json::object_t::key_type response = "response";
} // namespace member

namespace {

// The parser's own document builder, stopped once arrays and objects nest too deeply: the
// request is built exactly as nlohmann::json::parse builds it, and refused in the same pass.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
    using Builder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

public:
    // The true lets the builder throw on bad syntax, which is why parseRequest catches; a refusal
    // for depth returns false instead and throws nothing.
    explicit DepthLimitedBuilder(nlohmann::json &root)
        : Builder(root, true)
    {}

    // This hides the base's function rather than overriding it, and works because sax_parse is a
    // template that calls the handler's own type. A level that enter() refuses never reaches the
    // builder, and the false stops the parser.
    bool start_object(std::size_t elements) { return enter() && Builder::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && Builder::start_array(elements); }
    bool end_object()
    {
        // Cannot fall below zero: the parser reports an end only after a start that enter()
        // counted.
        --depth;
        return Builder::end_object();
    }
    bool end_array()
    {
        --depth;
        return Builder::end_array();
    }
    bool number_float(double value, const std::string &text)
    {
        // Stays true once set, and the digits of later numbers are then no longer compared.
        // Integers too large for 64 bits arrive here too, as the parser falls back to a double for
        // them.
        rounded = rounded || !keepsDigits(value, text);
        return Builder::number_float(value, text);
    }

    // true once the text went deeper than maxRequestDepth
    bool tooDeep = false;
    // true once a number was not read as written
    bool rounded = false;

private:
    bool enter()
    {
        // A depth equal to maxRequestDepth is still accepted; the next level is the first refused.
        tooDeep = ++depth > maxRequestDepth;
        return !tooDeep;
    }

    std::size_t depth = 0;
};

// True when brackets nest deeper than maxRequestDepth, in any bytes, JSON or not: a text that
// is both malformed and too deep is answered as too deep, whichever the parser met first.
bool exceedsRequestDepth(const QByteArray &utf8)
{
    // Brackets are counted without matching their kinds, and those inside strings are skipped. In
    // ["a\"["] the depth goes to 1 and back to 0: the escaped quote does not end the string, so
    // the second bracket is only text.
    std::size_t depth = 0;
    bool inString = false;
    for (const char *p = utf8.constData(), *end = p + utf8.size(); p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxRequestDepth)
                return true;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not take the unsigned depth below zero, where it would
            // wrap to a huge value and make the next opening bracket overflow it.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// How many of the \a size bytes at \a data come before the first NUL among them.
int lengthBeforeNul(const char *data, std::size_t size)
{
    // memchr, unlike QByteArray::indexOf, scans a word at a time
    const void *nul = std::memchr(data, '\0', size);
    return static_cast<int>(nul ? static_cast<const char *>(nul) - data : std::ptrdiff_t(size));
}

} // namespace

QByteArray requestBytes(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // Only the part before the first NUL is the request: the bytes of {} followed by a NUL and
    // more text give just {}.
    utf8.truncate(lengthBeforeNul(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    return utf8;
}

QByteArray requestBytes(const nlohmann::json::binary_t &uploaded)
{
    const char *data = reinterpret_cast<const char *>(uploaded.data());
    // No bytes are copied: the result points into \a uploaded, which must outlive it unchanged.
    // Nor need a NUL follow its last byte, so readers must go by size().
    return QByteArray::fromRawData(data, lengthBeforeNul(data, uploaded.size()));
}

// Fills \a rounded only when the text parsed and some number lost digits, and leaves it alone
// otherwise. After a failure \a request may hold a half-built value and must not be used.
ParsedRequest parseRequest(const QByteArray &utf8, nlohmann::json &request,
                           std::vector<EventModule::RoundedNumber> &rounded)
{
    const char *begin = utf8.constData();
    DepthLimitedBuilder builder(request);
    try {
        // strict: nothing but whitespace after the value; comments are errors
        if (nlohmann::json::sax_parse(begin, begin + utf8.size(), &builder,
                                      nlohmann::json::input_format_t::json, true, false)) {
            // The places of the rounded numbers take a second pass over the text, made only when
            // the builder noticed one.
            if (builder.rounded)
                rounded = findRoundedNumbers(utf8);
            return ParsedRequest::Parsed;
        }
    } catch (const nlohmann::json::exception &) {
        // parse_error for bad syntax, out_of_range for a number too large for a double
    }
    // The builder's flag spares the scan when it is set. The scan covers a text whose syntax broke
    // first: a stray letter followed by too many opening brackets is TooDeep, not NotJson.
    return builder.tooDeep || exceedsRequestDepth(utf8) ? ParsedRequest::TooDeep
                                                        : ParsedRequest::NotJson;
}

namespace {

// Appends the compact text of \a value to \a text, as toUtf8Text writes it.
void appendUtf8Text(std::string &text, const nlohmann::json &value)
{
    // Uses the library's serializer directly, since dump() would return a separate string to be
    // copied. The strict handler throws type_error on text that is not UTF-8, and \a text may then
    // already hold part of the value.
    nlohmann::detail::serializer<nlohmann::json> serializer(
        nlohmann::detail::output_adapter<char>(text), ' ', nlohmann::json::error_handler_t::strict);
    serializer.dump(value, false, false, 0);
}

} // namespace

std::string toUtf8Text(const nlohmann::json &value)
{
    std::string text;
    appendUtf8Text(text, value);
    return text;
}

QString toText(const nlohmann::json &value)
{
    const std::string utf8 = toUtf8Text(value);
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

QString errorReply(const char *message)
{
    return toText(nlohmann::json{{"error", message}});
}

namespace {

// JSON objects keep their members sorted, and the reply builders write "error" first (but for a
// failure that holds binary values, whose "binary" member comes before it).
constexpr char failurePrefix[] = "{\"error\":";

} // namespace

bool isFailureText(const QString &text)
{
    return text.startsWith(QLatin1String(failurePrefix));
}

bool isFailureText(const std::string &utf8)
{
    // The size without the closing NUL is 9 characters. A shorter text, even an empty one,
    // compares as different and so is no failure.
    return utf8.compare(0, sizeof failurePrefix - 1, failurePrefix) == 0;
}

namespace {

// Null is never an id, which leaves it free to mean that there is none in requestId and
// cancelledId.
bool isId(const nlohmann::json &value)
{
    return value.is_number() || value.is_string();
}

// The member \a name of a request addressed to the dispatcher itself, which names no module;
// null for any other request, which is routed as before.
const nlohmann::json *controlMember(const nlohmann::json &request, const char *name)
{
    // The mere presence of "module" counts, whatever its value. The pointer returned below leads
    // into \a request and holds only until that changes.
    if (request.contains("module"))
        return nullptr;
    const auto member = request.find(name);
    return member == request.end() ? nullptr : &*member;
}

} // namespace

// Changes the request: an absent "event" is added as null, and the result is then empty, as it is
// for an event that is no string.
std::string requestEvent(nlohmann::json &request)
{
    const nlohmann::json *found = findMember(request, member::event);
    const nlohmann::json &event = found ? *found : request[member::event];
    return event.is_string() ? event.get<std::string>() : std::string();
}

nlohmann::json requestId(const nlohmann::json &request)
{
    const nlohmann::json *id = findMember(request, member::id);
    return id && isId(*id) ? *id : nlohmann::json();
}

nlohmann::json cancelledId(const nlohmann::json &request)
{
    // {"cancel": 7} gives 7, while {"module": "m", "cancel": 7} gives null, being a request to a
    // module.
    const nlohmann::json *cancel = controlMember(request, "cancel");
    return cancel && isId(*cancel) ? *cancel : nlohmann::json();
}

QString pendingReply(const nlohmann::json &id)
{
    return toText(nlohmann::json{{"pending", id}});
}

// Builds {"module", "progress", "data"} for a notice, and {"module", "reply"} with "data" or
// "error" for an answer. Members are written sorted, so a failure without binary values begins
// with "error", which isFailureText looks for. A successful null answer has no "data" at all,
// whereas a null notice keeps "data": null.
PageText laterMessage(LaterKind kind, const std::string &module, const nlohmann::json &id,
                      nlohmann::json value)
{
    nlohmann::json message = {{"module", module}};
    message[kind == LaterKind::Progress ? "progress" : "reply"] = id;
    if (kind == LaterKind::Failure)
        message["error"] = std::move(value);
    else if (kind == LaterKind::Progress || !value.is_null())
        message["data"] = std::move(value);
    PageText text;
    try {
        text = pageText(std::move(message));
    } catch (const nlohmann::json::type_error &) {
        // a progress notice that cannot be written is the caller's to handle, as a push is
        if (kind == LaterKind::Progress)
            throw;
        // The value is dropped for a fixed error under the same id, so that the page's request
        // still ends with an answer.
        return laterMessage(LaterKind::Failure, module, id, replyError::replyNotUtf8);
    }
    // The function may run after this call has returned, so it holds its own copies of the module
    // and id. Progress gets none, since it does not settle the request.
    if (kind != LaterKind::Progress)
        text.instead = [module, id](const char *error) {
            return laterMessage(LaterKind::Failure, module, id, error).utf8;
        };
    return text;
}

namespace {

// true when \a value holds a binary value: most hold none, and then no place needs a name
bool holdsBinary(const nlohmann::json &value)
{
    if (value.is_binary())
        return true;
    if (!value.is_structured())
        return false;
    return std::any_of(value.begin(), value.end(),
                       [](const nlohmann::json &member) { return holdsBinary(member); });
}

// \a at is a single buffer that names the current place as a JSON pointer: each level appends its
// token and cuts it off again. For {"data": {"a": [1, bytes]}} it reads "/data/a/1" when the bytes
// are found, and it is empty again at the end.
void takeBinaryValues(nlohmann::json &value, std::string &at, std::vector<BinaryValue> &values)
{
    if (value.is_binary()) {
        // The stream test must come first, as stream values are binary values too. One that stands
        // for a page's own stream becomes null and is not listed; plain bytes are moved out before
        // the value is overwritten below.
        if (auto stream = transport::hostStreamOf(value))
            values.push_back({at, {}, std::move(stream)});
        else if (!transport::pageStreamOf(value))
            values.push_back({at, transport::bytesOf(std::move(value.get_binary())), {}});
        value = nullptr;
        return;
    }
    if (!value.is_structured())
        return;
    const std::size_t length = at.size();
    std::size_t index = 0;
    for (auto member = value.begin(); member != value.end(); ++member, ++index) {
        detail::appendPointerToken(at, value.is_object() ? member.key() : std::to_string(index));
        takeBinaryValues(*member, at, values);
        at.resize(length);
    }
}

// The cast to int relies on the caller: pageText sends only values of at most inlineBinaryBytes
// here.
std::string base64(const transport::Bytes &bytes)
{
    const QByteArray encoded =
        QByteArray::fromRawData(bytes.data, static_cast<int>(bytes.size)).toBase64();
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

std::optional<nlohmann::json::binary_t> fromBase64(const std::string &text)
{
    // QByteArray takes its length as an int, so a longer text is refused before the cast below
    // could cut it.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // With the abort option a character outside the alphabet fails the whole text; by default Qt
    // would skip it and return other bytes.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), int(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray &bytes = *decoded;
    return nlohmann::json::binary_t(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool isString(const nlohmann::json &place, const char *member)
{
    const auto found = place.find(member);
    return found != place.end() && found->is_string();
}

// The null inside "data" that \a at points to in \a request; null when there is none.
nlohmann::json *placeFor(nlohmann::json &request, const std::string &at)
{
    // Accepts "/data" and anything below it, but not "/database", whose first six characters
    // differ from "/data/".
    if (at != "/data" && at.compare(0, 6, "/data/") != 0)
        return nullptr;
    try {
        const nlohmann::json::json_pointer pointer(at);
        // Asked first because operator[] on a changeable value would create the members that the
        // pointer names.
        if (!request.contains(pointer))
            return nullptr;
        nlohmann::json &place = request[pointer];
        // Only a null may be filled. A value the page wrote is thus never replaced, and a second
        // entry for the same place fails, as the first has already filled it.
        return place.is_null() ? &place : nullptr;
    } catch (const nlohmann::json::exception &) {
        // a pointer that does not parse, or an array index beyond any size
        return nullptr;
    }
}

} // namespace

std::vector<BinaryValue> takeBinaryValues(nlohmann::json &envelope)
{
    std::vector<BinaryValue> values;
    // A search without paths settles the common case, so pointers are built only when there is
    // something to name.
    if (!holdsBinary(envelope))
        return values;
    std::string at;
    takeBinaryValues(envelope, at, values);
    return values;
}

// \a values must be what takeBinaryValues took from this \a envelope. The envelope is the same
// again afterwards, so it can be written repeatedly, and each call makes new tickets.
PageText pageText(nlohmann::json &envelope, const std::vector<BinaryValue> &values)
{
    PageText text;
    if (values.empty()) {
        text.utf8 = toUtf8Text(envelope);
        return text;
    }
    nlohmann::json places = nlohmann::json::array();
    for (const BinaryValue &value : values) {
        if (value.stream) {
            std::string ticket = transport::newTicket();
            places.push_back({{"at", value.at}, {"stream", ticket}});
            // A negative size means that the length is not known; the entry then has no "size".
            if (value.stream->size >= 0)
                places.back()["size"] = value.stream->size;
            // The ticket is moved only now, after the entry above has copied it into the JSON.
            text.streams.push_back({std::move(ticket), value.stream->key});
            continue;
        }
        // A value of exactly inlineBinaryBytes still travels inside the text; one byte more and it
        // gets a ticket.
        if (value.bytes.size <= inlineBinaryBytes) {
            places.push_back({{"at", value.at}, {"base64", base64(value.bytes)}});
            continue;
        }
        std::string ticket = transport::newTicket();
        places.push_back({{"at", value.at}, {"ticket", ticket}});
        text.offers.push_back({std::move(ticket), value.bytes});
    }
    envelope["binary"] = std::move(places);
    // Writing throws if a text is not UTF-8. The list is taken out on that path too, or the
    // caller's envelope would keep tickets that were never sent.
    try {
        text.utf8 = toUtf8Text(envelope);
    } catch (...) {
        envelope.erase("binary");
        throw;
    }
    envelope.erase("binary");
    return text;
}

PageText pageText(nlohmann::json envelope)
{
    const std::vector<BinaryValue> values = takeBinaryValues(envelope);
    return pageText(envelope, values);
}

// Gives {} without a member; for "response" and 5 it gives {"response":5}. A value that is not
// UTF-8 throws type_error to the caller, before the replacement text is set.
PageText replyText(const char *member, nlohmann::json value)
{
    PageText text;
    if (!member) {
        text.utf8 = "{}";
    } else if (holdsBinary(value)) {
        text = pageText(nlohmann::json{{member, std::move(value)}});
    } else {
        // written around the value's own text: the reply object itself is never built
        text.utf8.append("{\"").append(member).append("\":");
        appendUtf8Text(text.utf8, value);
        text.utf8 += '}';
    }
    text.instead = [](const char *error) { return toUtf8Text(nlohmann::json{{"error", error}}); };
    return text;
}

std::string textTicket(const std::string &ticket)
{
    return toUtf8Text(nlohmann::json{{"text", ticket}});
}

bool acceptsTextTickets(const nlohmann::json &request)
{
    const nlohmann::json *accept = controlMember(request, "accept");
    // Only the plain string matches; a list such as ["text"] does not.
    return accept && *accept == "text";
}

QString acceptReply()
{
    return toText(nlohmann::json{{"limits",
                                  {{"inlineBinary", inlineBinaryBytes},
                                   {"longText", byteTextBytes},
                                   {"uploadMessage", uploadMessageBytes},
                                   {"streamWindow", transport::streamWindowBytes}}}});
}

// One bad entry refuses the whole list: [1024, -1] gives both sizes, but [1024, 1.5] gives
// nothing. An empty list, or one longer than maxOpenStreams, is refused as well.
std::optional<std::vector<qint64>> streamSizes(const nlohmann::json &request)
{
    const nlohmann::json *streams = controlMember(request, "streams");
    if (!streams || !streams->is_array() || streams->empty() ||
        streams->size() > transport::maxOpenStreams)
        return std::nullopt;
    std::vector<qint64> sizes;
    for (const nlohmann::json &size : *streams) {
        // The parser stores whole numbers from zero up as unsigned, so this test takes them all;
        // the bound keeps the conversion to qint64 from turning negative.
        if (size.is_number_unsigned() &&
            size.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            sizes.push_back(size.get<qint64>());
        else if (size == -1)
            sizes.push_back(-1);
        else
            return std::nullopt;
    }
    return sizes;
}

QString streamsReply(unsigned port, const std::vector<std::string> &tickets)
{
    return toText(nlohmann::json{{"streams", {{"port", port}, {"tickets", tickets}}}});
}

std::string openedStream(const nlohmann::json &request)
{
    const nlohmann::json *stream = controlMember(request, "stream");
    // An empty result means that the request opens no stream, or that its ticket is no string.
    return stream && stream->is_string() ? stream->get<std::string>() : std::string();
}

QString streamReply(unsigned port)
{
    return toText(nlohmann::json{{"stream", {{"port", port}}}});
}

// Unlike a stream, an upload must state its size, so -1 is refused here; zero is allowed. [0, 5]
// gives both sizes, and an empty list gives nothing.
std::optional<std::vector<std::size_t>> uploadSizes(const nlohmann::json &request)
{
    const nlohmann::json *upload = controlMember(request, "upload");
    if (!upload || !upload->is_array() || upload->empty())
        return std::nullopt;
    std::vector<std::size_t> sizes;
    for (const nlohmann::json &size : *upload) {
        if (!size.is_number_unsigned())
            return std::nullopt;
        sizes.push_back(size.get<std::size_t>());
    }
    return sizes;
}

QString uploadReply(unsigned port, const std::vector<std::string> &tickets)
{
    return toText(nlohmann::json{{"upload", {{"port", port}, {"tickets", tickets}}}});
}

std::string textReceipt(const nlohmann::json &request)
{
    // Reads the same shape that textTicket writes, {"text": ticket}, sent by the page as a control
    // request.
    const nlohmann::json *text = controlMember(request, "text");
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

// Malformed means that the page's list is wrong, NotAvailable that a ticket could not be redeemed.
// Places filled before a failure stay filled, so the request is not complete after either. An
// empty list counts as Placed.
BinaryValues placeBinaryValues(nlohmann::json &request, transport::Transfers &transfers)
{
    nlohmann::json *found = findMember(request, member::binary);
    if (!found)
        return BinaryValues::None;
    // Moved out before the erase, which destroys the member that found points to. The list is
    // removed even when it proves malformed.
    const nlohmann::json places = std::move(*found);
    request.erase(member::binary);
    if (!places.is_array())
        return BinaryValues::Malformed;
    BinaryValues placed = BinaryValues::Placed;
    for (const nlohmann::json &place : places) {
        const bool inline64 = place.is_object() && isString(place, "base64");
        const bool stream = place.is_object() && isString(place, "stream");
        // Exactly two members, one of them "at", leave room for just one source, so an entry
        // cannot name both a ticket and base64.
        if (!place.is_object() || place.size() != 2 || !isString(place, "at") ||
            !(inline64 || stream || isString(place, "ticket")))
            return BinaryValues::Malformed;
        nlohmann::json *target = placeFor(request, place.at("at").get_ref<const std::string &>());
        if (!target)
            return BinaryValues::Malformed;
        if (stream) {
            const std::string &ticket = place.at("stream").get_ref<const std::string &>();
            if (!transfers.placeStream(ticket))
                return BinaryValues::NotAvailable;
            *target = transport::pageStreamValue(ticket);
            // Nothing sets this back to Placed, so one stream among many entries is enough for
            // PlacedStreams.
            placed = BinaryValues::PlacedStreams;
            continue;
        }
        std::optional<nlohmann::json::binary_t> bytes =
            inline64 ? fromBase64(place.at("base64").get_ref<const std::string &>())
                     : transfers.takeUpload(place.at("ticket").get_ref<const std::string &>());
        // Bad base64 is an error in the request itself, while an upload that cannot be taken is
        // one of availability.
        if (!bytes)
            return inline64 ? BinaryValues::Malformed : BinaryValues::NotAvailable;
        *target = nlohmann::json::binary(std::move(*bytes));
    }
    return placed;
}

} // namespace korvel
