#include "roundednumbers.h"

#include "envelope.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace korvel {

namespace {

// The significant digits of a JSON number's text, and the power of ten of the first of them.
struct Digits
{
    // the first and one past the last significant digit among the digits of the text
    std::size_t first = 0;
    std::size_t last = 0;
    long exponent = 0;

    std::size_t count() const { return last - first; }
};

// Far beyond any double, yet far from overflowing the sums below.
constexpr long exponentBound = 100000;

long exponentOf(const char *p, const char *end)
{
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    long exponent = 0;
    for (; p != end && exponent < exponentBound; ++p)
        exponent = exponent * 10 + (*p - '0');
    return negative ? -exponent : exponent;
}

Digits significantDigits(const std::string &text)
{
    Digits digits;
    std::size_t count = 0;
    std::size_t integerDigits = 0;
    bool seenPoint = false;
    bool seenNonZero = false;
    const char *p = text.data();
    const char *const end = p + text.size();
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seenPoint = true;
            continue;
        }
        if (*p < '0' || *p > '9')
            continue;
        if (!seenPoint)
            ++integerDigits;
        if (*p != '0') {
            if (!seenNonZero)
                digits.first = count;
            seenNonZero = true;
            digits.last = count + 1;
        }
        ++count;
    }
    if (p != end)
        digits.exponent = exponentOf(p + 1, end);
    digits.exponent += static_cast<long>(integerDigits) - 1 - static_cast<long>(digits.first);
    return digits;
}

// A double's decimal expansion ends within this many significant digits.
constexpr std::size_t maxDoubleDigits = 800;

// true when \a printed, to_chars' "d.ddde-ddd", is the number that \a text writes with \a digits
bool writesSame(const char *printed, const char *end, const std::string &text, const Digits &digits)
{
    const char *exponent = std::find(printed, end, 'e');
    const char *kept = printed;
    std::size_t index = 0;
    for (const char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (c < '0' || c > '9' || index++ < digits.first || index > digits.last)
            continue;
        if (kept != exponent && *kept == '.')
            ++kept;
        if (kept == exponent || *kept++ != c)
            return false;
    }
    return kept == exponent && exponentOf(exponent + 1, end) == digits.exponent;
}

// true when \a value, printed with as few digits as read back as it or with the text's count of
// significant digits, writes the same number as \a text. The first is what a page's own
// JSON.stringify writes, and the cheaper of the two.
bool printsAs(double value, const std::string &text, const Digits &digits)
{
    const std::size_t count = digits.count();
    if (count > maxDoubleDigits)
        return false;
    char printed[maxDoubleDigits + 16];
    char *const bound = printed + sizeof printed;
    const double magnitude = std::abs(value);
    const auto shortest = std::to_chars(printed, bound, magnitude, std::chars_format::scientific);
    if (writesSame(printed, shortest.ptr, text, digits))
        return true;
    // to_chars rounds exactly, as printf does, in a fraction of its time
    const auto rounded = std::to_chars(printed, bound, magnitude, std::chars_format::scientific,
                                       static_cast<int>(count) - 1);
    return writesSame(printed, rounded.ptr, text, digits);
}

} // namespace

bool keepsDigits(double value, const std::string &text)
{
    // Up to 15 characters without an exponent hold at most 15 digits of a number that a normal
    // double holds (DBL_DIG, as below): nearly every number is kept without counting its digits.
    if (text.size() <= 15 &&
        std::none_of(text.begin(), text.end(), [](char c) { return c == 'e' || c == 'E'; }))
        return true;
    const Digits digits = significantDigits(text);
    // zero, however written, is read as zero
    if (digits.count() == 0)
        return true;
    // 15 digits of a normal double always come back (DBL_DIG): the common case costs the scan
    if (digits.count() <= 15 && digits.exponent >= -307 && digits.exponent <= 308)
        return true;
    return printsAs(value, text, digits);
}

namespace {

// Walks a parsed text once more, knowing where each value is, and keeps the numbers that were
// not read as written.
class RoundedNumberFinder : public nlohmann::json_sax<nlohmann::json>
{
public:
    std::vector<EventModule::RoundedNumber> numbers;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t number, const string_t &text) override
    {
        value();
        if (!keepsDigits(number, text))
            numbers.push_back({pointer(), text});
        return true;
    }
    bool string(string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override { return enter(false); }
    bool key(string_t &name) override
    {
        frames.back().key = name;
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(true); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    // a container being read, and the place in it of the value being read
    struct Frame
    {
        bool array;
        std::size_t next = 0;
        std::string key;
    };

    bool value()
    {
        if (!frames.empty() && frames.back().array)
            frames.back().key = std::to_string(frames.back().next++);
        return true;
    }
    bool enter(bool array)
    {
        value();
        frames.push_back(Frame{array, 0, {}});
        return true;
    }
    bool leave()
    {
        frames.pop_back();
        return true;
    }
    std::string pointer() const
    {
        std::string at;
        for (const Frame &frame : frames)
            detail::appendPointerToken(at, frame.key);
        return at;
    }

    std::vector<Frame> frames;
};

RoundedNumbersScope *currentScope = nullptr;

} // namespace

std::vector<EventModule::RoundedNumber> findRoundedNumbers(const QByteArray &utf8)
{
    RoundedNumberFinder finder;
    const char *begin = utf8.constData();
    nlohmann::json::sax_parse(begin, begin + utf8.size(), &finder,
                              nlohmann::json::input_format_t::json, true, false);
    return std::move(finder.numbers);
}

RoundedNumbersScope::RoundedNumbersScope(const nlohmann::json &request,
                                         std::vector<EventModule::RoundedNumber> numbers)
    : request(request)
    , numbers(std::move(numbers))
    , enclosing(std::exchange(currentScope, this))
{}

RoundedNumbersScope::~RoundedNumbersScope()
{
    currentScope = enclosing;
}

const std::vector<EventModule::RoundedNumber> &
RoundedNumbersScope::of(const nlohmann::json &request)
{
    static const std::vector<EventModule::RoundedNumber> none;
    for (const RoundedNumbersScope *scope = currentScope; scope; scope = scope->enclosing) {
        if (&scope->request == &request)
            return scope->numbers;
    }
    return none;
}

} // namespace korvel
