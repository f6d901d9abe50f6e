#include "requestdata.h"

#include <string>

using nlohmann::json;

namespace korvel {

namespace {

// The member \a name, or null when \a options lacks it.
const json &member(const json &options, const char *name)
{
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
    return QString::fromStdString(text.get_ref<const std::string &>());
}

} // namespace

const json &optionsOf(json &request)
{
    static const json none = json::object();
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

QString stringMember(const json &options, const char *name, const QString &fallback)
{
    const json &value = member(options, name);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        refuse(name, "a string");
    return toQString(value);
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

QStringList stringListMember(const json &options, const char *name)
{
    const json &value = member(options, name);
    if (value.is_null())
        return {};
    if (!value.is_array())
        refuse(name, "a list of texts");
    QStringList list;
    for (const json &item : value) {
        if (!item.is_string() || item.get_ref<const std::string &>().empty())
            refuse(name, "a list of texts");
        list << toQString(item);
    }
    return list;
}

json jsonString(const QString &text)
{
    return text.toStdString();
}

} // namespace korvel
