/*
 * Takes JSON text apart and writes it out again, with both entry points going through the same two
 * helpers and so through the same two UTF-8 conversions.
 */
#include "ConversionFloor.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

using nlohmann::json;

namespace {

json parsed(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, true, false);
}

QString serialized(const json &value)
{
    const std::string utf8 = value.dump(-1, ' ', false, json::error_handler_t::strict);
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

} // namespace

QString reserialized(const QString &text)
{
    return serialized(parsed(text));
}

QString answeredByHand(const QString &request)
{
    static const json::object_t::key_type data = "data";
    json value = parsed(request);
    json reply(json::value_t::object);
    // For an object without "data", operator[] inserts null, so the reply is {"data":null}.
    reply[data] = std::move(value[data]);
    return serialized(reply);
}
