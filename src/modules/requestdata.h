#pragma once

// Reading the data of a page's request for the ready modules: every member the page may send is
// checked for its type, and a request of the wrong shape is answered with an error that names
// what is wrong, never with a failure of the module.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace korvel {

// Thrown for data of the wrong shape; what() is the error that the page gets.
class BadData : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The request's "data" as an object of options: an empty object when it is missing or null.
// Throws BadData "data must be an object" for anything else.
const nlohmann::json &optionsOf(nlohmann::json &request);

// The request's "data" as a string; throws BadData "data must be a string" for anything else.
QString stringData(nlohmann::json &request);

// The member \a name of \a options, or \a fallback when it is missing or null. Each throws
// BadData "<name> must be ..." when the member has another type.
//
// A text is at most \a maxLength characters long, counted as QString counts them (UTF-16 code
// units: a character beyond U+FFFF counts two), and a list holds at most \a maxCount texts; each
// throws BadData "<name> is longer than <maxLength> characters", "<name> has more than
// <maxCount> texts" or "<name> has a text longer than <maxLength> characters" otherwise. A list
// is counted before any of its texts is read.
QString stringMember(const nlohmann::json &options, const char *name, int maxLength,
                     const QString &fallback = {});
bool boolMember(const nlohmann::json &options, const char *name, bool fallback);
// a list of strings, none of them empty
QStringList stringListMember(const nlohmann::json &options, const char *name, int maxCount,
                             int maxLength);

// The UTF-8 JSON string of \a text.
nlohmann::json jsonString(const QString &text);

} // namespace korvel
