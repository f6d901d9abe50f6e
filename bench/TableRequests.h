#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The data of a small request: one row of a table, with strings and numbers.
nlohmann::json smallData();

// A table of about one mebibyte of text.
nlohmann::json largeData();

// The text of the request {"data":<data>,"event":<event>,"module":<module>}, with "id":<id> too
// when \a id is not null, as the page writes it.
QString requestText(nlohmann::json data, const char *module, const char *event,
                    nlohmann::json id = nullptr);
