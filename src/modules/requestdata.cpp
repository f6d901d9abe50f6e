/*
 * Turns the JSON of a page's request into Qt values, throwing BadData at the first member of the
 * wrong shape. optionsOf() gives the object that the member readers then search by name, whereas
 * stringData() takes "data" itself as the value. A missing member and a null one look alike to the
 * readers, which then return the fallback or an empty list.
 */
#include "requestdata.h"

#include <string>

using nlohmann::json;

namespace korvel {

namespace {

// The member \a name, or null when \a options lacks it.
const json &member(const json &options, const char *name)
{
    // Static because a reference to it is returned; a local would be gone by then.
    static const json missing;
    const auto found = options.find(name);
    return found == options.end() ? missing : *found;
}

[[noreturn]] void refuse(const char *name, const char *shape)
{
    throw BadData(std::string(name) + " must be " + shape);
}

QString toQString(const json &text)
{
    // get_ref throws the JSON library's own error, not BadData, for anything but a string, so
    // callers check the type first.
    return QString::fromStdString(text.get_ref<const std::string &>());
}

[[noreturn]] void refuseLength(const char *name, const char *what, int limit)
{
    // The middle part brings its own spaces: "title", " is longer than " and 1024 give "title is
    // longer than 1024 characters".
    throw BadData(std::string(name) + what + std::to_string(limit) + " characters");
}

} // namespace

const json &optionsOf(json &request)
{
    static const json none = json::object();
    // On a request without "data" this adds the member as null, which is why the request is not
    // const.
    const json &data = request["data"];
    if (data.is_null())
        return none;
    if (!data.is_object())
        refuse("data", "an object");
    return data;
}

QString stringData(json &request)
{
    const json &data = request["data"];
    if (!data.is_string())
        refuse("data", "a string");
    return toQString(data);
}

QString stringMember(const json &options, const char *name, int maxLength, const QString &fallback)
{
    const json &value = member(options, name);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        refuse(name, "a string");
    QString text = toQString(value);
    if (text.size() > maxLength)
        refuseLength(name, " is longer than ", maxLength);
    return text;
}

bool boolMember(const json &options, const char *name, bool fallback)
{
    const json &value = member(options, name);
    if (value.is_null())
        return fallback;
    if (!value.is_boolean())
        refuse(name, "true or false");
    return value.get<bool>();
}

QStringList stringListMember(const json &options, const char *name, int maxCount, int maxLength)
{
    const json &value = member(options, name);
    if (value.is_null())
        return {};
    if (!value.is_array())
        refuse(name, "a list of texts");
    if (value.size() > std::size_t(maxCount))
        throw BadData(std::string(name) + " has more than " + std::to_string(maxCount) + " texts");
    QStringList list;
    for (const json &item : value) {
        // A null item is refused like an empty text, although null in place of the whole list is
        // accepted.
        if (!item.is_string() || item.get_ref<const std::string &>().empty())
            refuse(name, "a list of texts");
        list << toQString(item);
        if (list.last().size() > maxLength)
            refuseLength(name, " has a text longer than ", maxLength);
    }
    return list;
}

json jsonString(const QString &text)
{
    return text.toStdString();
}

} // namespace korvel
