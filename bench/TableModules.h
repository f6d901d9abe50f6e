/*
 * The two modules differ in where the checking lives. The typed one leaves it to its base class
 * and the declared field list, and its handlers only return their argument. The checked one takes
 * each row through readRow into a Row and back through writeRow, moving the strings both ways, and
 * its first bad field ends the request with an error instead of a response.
 */
#pragma once

// The same table module twice: declared as a typed module, and written by hand the way a careful
// module checks every field of every row before it answers. Both answer "row" (one row) and
// "rows" (a list of rows) with what they got.

#include <EventModule.h>
#include <TypedModule.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace table {

// readRow and writeRow name these fields one by one, so a new field needs a line in each of them
// as well as in the list below.
struct Row
{
    std::string city;
    int id = 0;
    std::string name;
    double price = 0;
    int quantity = 0;
};
KORVEL_FIELDS(Row, city, id, name, price, quantity)

struct TableApi
{
    static constexpr const char *module = "typed";
    struct One : korvel::Request<Row, Row>
    {
        static constexpr const char *name = "row";
    };
    struct Many : korvel::Request<std::vector<Row>, std::vector<Row>>
    {
        static constexpr const char *name = "rows";
    };
    using Events = korvel::Events<One, Many>;
};

class TypedTableModule : public korvel::TypedModule<TableApi>
{
    Q_OBJECT

private:
    // Returning a by-value parameter moves it, so neither handler copies the strings here.
    Row handle(TableApi::One, Row row) override { return row; }
    std::vector<Row> handle(TableApi::Many, std::vector<Row> rows) override { return rows; }
};

class CheckedTableModule : public EventModule
{
    Q_OBJECT

public:
    CheckedTableModule()
        : EventModule("checked")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        // False means that the event is not one of this module's. Bad data still returns true,
        // because the error is the answer.
        if (event != "row" && event != "rows")
            return false;
        // A request without "data" gets a null inserted here, which then fails the object or array
        // check below.
        nlohmann::json &data = request["data"];
        std::string error;
        if (event == "row") {
            Row row;
            if (!readRow(data, row, error))
                request["error"] = error;
            else
                request["response"] = writeRow(std::move(row));
            return true;
        }
        if (!data.is_array()) {
            request["error"] = "rows must be an array";
            return true;
        }
        // All rows are read before the first is written, so a bad last row leaves no partial
        // response.
        std::vector<Row> rows;
        rows.reserve(data.size());
        for (std::size_t index = 0; index < data.size(); ++index) {
            Row row;
            if (!readRow(data[index], row, error)) {
                // The index counts from zero: a bad id in the second row gives "row 1: id must be
                // an integer".
                request["error"] = "row " + std::to_string(index) + ": " + error;
                return true;
            }
            rows.push_back(std::move(row));
        }
        nlohmann::json answer = nlohmann::json::array();
        for (Row &row : rows)
            answer.push_back(writeRow(std::move(row)));
        request["response"] = std::move(answer);
        return true;
    }

private:
    static bool readText(nlohmann::json &row, const char *name, std::string &out,
                         std::string &error)
    {
        const auto member = row.find(name);
        if (member == row.end() || !member->is_string()) {
            error = std::string(name) + " must be a string";
            return false;
        }
        // Takes the text out of the request, which must not be read for this field afterwards.
        out = std::move(member->get_ref<std::string &>());
        return true;
    }

    static bool readInt(nlohmann::json &row, const char *name, int &out, std::string &error)
    {
        const auto member = row.find(name);
        // The type test has to come before the get calls, which throw on a string. A value written
        // as 2.0 is refused too, since the parser stores it as a float.
        if (member == row.end() || !member->is_number_integer() ||
            member->get<long long>() < std::numeric_limits<int>::min() ||
            member->get<long long>() > std::numeric_limits<int>::max()) {
            error = std::string(name) + " must be an integer";
            return false;
        }
        out = member->get<int>();
        return true;
    }

    static bool readRow(nlohmann::json &row, Row &out, std::string &error)
    {
        if (!row.is_object()) {
            error = "a row must be an object";
            return false;
        }
        const auto price = row.find("price");
        if (price == row.end() || !price->is_number()) {
            error = "price must be a number";
            return false;
        }
        out.price = price->get<double>();
        // The && chain stops at the first failure and so keeps its message. With several bad
        // fields the error names the first in the order price, city, id, name, quantity.
        return readText(row, "city", out.city, error) && readInt(row, "id", out.id, error) &&
               readText(row, "name", out.name, error) &&
               readInt(row, "quantity", out.quantity, error);
    }

    static nlohmann::json writeRow(Row &&row)
    {
        nlohmann::json out = nlohmann::json::object();
        out["city"] = std::move(row.city);
        out["id"] = row.id;
        out["name"] = std::move(row.name);
        out["price"] = row.price;
        out["quantity"] = row.quantity;
        return out;
    }
};

} // namespace table
