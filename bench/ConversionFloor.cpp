#include "ConversionFloor.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

QString reserialized(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const json value =
        json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, true, false);
    const std::string serialized = value.dump(-1, ' ', false, json::error_handler_t::strict);
    return QString::fromUtf8(serialized.data(), static_cast<int>(serialized.size()));
}
