#include "envelope.h"

#include <cstring>

namespace korvel {

namespace {

// The parser's own document builder, stopped once arrays and objects nest too deeply: the
// request is built exactly as nlohmann::json::parse builds it, and refused in the same pass.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
    using Builder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

public:
    explicit DepthLimitedBuilder(nlohmann::json &root)
        : Builder(root, true)
    {}

    bool start_object(std::size_t elements) { return enter() && Builder::start_object(elements); }
    bool start_array(std::size_t elements) { return enter() && Builder::start_array(elements); }
    bool end_object()
    {
        --depth;
        return Builder::end_object();
    }
    bool end_array()
    {
        --depth;
        return Builder::end_array();
    }

    // true once the text went deeper than maxRequestDepth
    bool tooDeep = false;

private:
    bool enter()
    {
        tooDeep = ++depth > maxRequestDepth;
        return !tooDeep;
    }

    std::size_t depth = 0;
};

// True when brackets nest deeper than maxRequestDepth, in any bytes, JSON or not: a text that
// is both malformed and too deep is answered as too deep, whichever the parser met first.
bool exceedsRequestDepth(const QByteArray &utf8)
{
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
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QByteArray requestBytes(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    // memchr, unlike QByteArray::indexOf, scans a word at a time
    if (const void *nul = std::memchr(utf8.constData(), '\0', static_cast<size_t>(utf8.size())))
        utf8.truncate(static_cast<int>(static_cast<const char *>(nul) - utf8.constData()));
    return utf8;
}

ParsedRequest parseRequest(const QByteArray &utf8, nlohmann::json &request)
{
    const char *begin = utf8.constData();
    DepthLimitedBuilder builder(request);
    try {
        // strict: nothing but whitespace after the value; comments are errors
        if (nlohmann::json::sax_parse(begin, begin + utf8.size(), &builder,
                                      nlohmann::json::input_format_t::json, true, false))
            return ParsedRequest::Parsed;
    } catch (const nlohmann::json::exception &) {
        // parse_error for bad syntax, out_of_range for a number too large for a double
    }
    return builder.tooDeep || exceedsRequestDepth(utf8) ? ParsedRequest::TooDeep
                                                        : ParsedRequest::NotJson;
}

std::string toUtf8Text(const nlohmann::json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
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

bool isId(const nlohmann::json &value)
{
    return value.is_number() || value.is_string();
}

nlohmann::json idMember(const nlohmann::json &request, const char *name)
{
    const auto member = request.find(name);
    return member != request.end() && isId(*member) ? *member : nlohmann::json();
}

} // namespace

nlohmann::json requestId(const nlohmann::json &request)
{
    return idMember(request, "id");
}

nlohmann::json cancelledId(const nlohmann::json &request)
{
    // a request that names a module is an ordinary one, whatever else it holds
    if (request.contains("module"))
        return nullptr;
    return idMember(request, "cancel");
}

QString pendingReply(const nlohmann::json &id)
{
    return toText(nlohmann::json{{"pending", id}});
}

QString laterMessage(Later kind, const std::string &module, const nlohmann::json &id,
                     nlohmann::json value)
{
    nlohmann::json message = {{"module", module}};
    message[kind == Later::Progress ? "progress" : "reply"] = id;
    if (kind == Later::Failure)
        message["error"] = std::move(value);
    else if (kind == Later::Progress || !value.is_null())
        message["data"] = std::move(value);
    try {
        return toText(message);
    } catch (const nlohmann::json::type_error &) {
        // a progress notice that cannot be written is the caller's to handle, as a push is
        if (kind == Later::Progress)
            throw;
        return laterMessage(Later::Failure, module, id, replyError::replyNotUtf8);
    }
}

} // namespace korvel
