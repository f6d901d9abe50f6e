#pragma once

// The numbers of a request that the parser could not read as the page wrote them: a double keeps
// about 17 significant digits, so 9007199254740993 is read as 9007199254740992, 1e-400 as 0 and
// -9223372036854775809 as -2^63. Untyped modules get what the parser read, as always; a typed
// module refuses such a number in a field. The parse pays a scan of each number's few characters;
// only a request that holds such a number is read a second time, to find where they are.

#include "EventModule.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korvel {

// true when \a value, what the parser read from the number \a text, rounded to as many
// significant digits as the text has (or printed shortest, as JSON.stringify does), gives back
// those digits: 0.1, 0.10000000000000001 and 5e-324 do, 9007199254740993.0 and 1e-400 do not.
bool keepsDigits(double value, const std::string &text);

// The numbers of the JSON text \a utf8, which parsed, whose digits keepsDigits does not keep, in
// the order of the text.
std::vector<EventModule::RoundedNumber> findRoundedNumbers(const QByteArray &utf8);

// While it lives, EventModule::roundedNumbers(request) gives \a numbers. Scopes nest, as module
// calls do through a nested event loop. GUI thread only.
class RoundedNumbersScope
{
public:
    RoundedNumbersScope(const nlohmann::json &request,
                        std::vector<EventModule::RoundedNumber> numbers);
    ~RoundedNumbersScope();

    RoundedNumbersScope(const RoundedNumbersScope &) = delete;
    RoundedNumbersScope &operator=(const RoundedNumbersScope &) = delete;

    // the numbers of the request at \a request; empty for a request that has none
    static const std::vector<EventModule::RoundedNumber> &of(const nlohmann::json &request);

private:
    const nlohmann::json &request;
    const std::vector<EventModule::RoundedNumber> numbers;
    RoundedNumbersScope *const enclosing;
};

} // namespace korvel
