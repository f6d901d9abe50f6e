#include "envelope.h"

namespace korvel {

QByteArray requestBytes(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    const int nul = utf8.indexOf('\0');
    if (nul >= 0)
        utf8.truncate(nul);
    return utf8;
}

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

nlohmann::json parseRequest(const QByteArray &utf8)
{
    const char *begin = utf8.constData();
    return nlohmann::json::parse(begin, begin + utf8.size(), nullptr, true, false);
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

} // namespace korvel
