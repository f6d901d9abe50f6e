/*
 * Builds the JSON that the benchmarks send, from a single generated row up to a whole table, and
 * wraps it in the request text.
 */
#include "TableRequests.h"

#include <array>
#include <string>
#include <utility>

using nlohmann::json;

namespace {

// One row of a table, with strings and numbers; its keys are in the order the serializer keeps.
json tableRow(int index)
{
    // Index 5 gives 5 % 4 = 1, so "Zürich", with price 1.25 and quantity 5.
    static const std::array<const char *, 4> cities = {"Lyon", "Zürich", "São Paulo", "Oslo"};
    return json{{"city", cities[static_cast<std::size_t>(index) % cities.size()]},
                {"id", index},
                {"name", "row " + std::to_string(index)},
                {"price", index * 0.25},
                {"quantity", index % 97}};
}

} // namespace

json smallData()
{
    return tableRow(1);
}

json largeData()
{
    const std::size_t bytes = 1 << 20;
    json rows = json::array();
    // The 1 counts the comma after each row. The size is added after the push, so the last row can
    // carry the total past the limit.
    for (std::size_t size = 0; size < bytes; size += rows.back().dump().size() + 1)
        rows.push_back(tableRow(static_cast<int>(rows.size())));
    return rows;
}

QString requestText(json data, const char *module, const char *event, json id)
{
    json request{{"data", std::move(data)}, {"event", event}, {"module", module}};
    if (!id.is_null())
        request["id"] = std::move(id);
    return QString::fromStdString(request.dump(-1, ' ', false, json::error_handler_t::strict));
}
