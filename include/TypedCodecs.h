#pragma once

// The codecs of typed modules (TypedModule.h): how a value of each type that a module can carry
// is read from a request, written into an answer, and spelled in TypeScript.

#include "JsonPointer.h"
#include "TypedFields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::detail {

// What was wrong with a value, found on the way back up from where it was found, so that a
// value that is right costs no text at all.
struct Problem
{
    std::string expected;
    std::string got;
    // the path's reference tokens, innermost first
    std::vector<std::string> tokens;
    // the numbers of the data being read that the parser rounded, each with the page's text
    std::vector<std::pair<const nlohmann::json *, std::string>> rounded;

    // the page's text of \a number when the parser rounded it, otherwise null
    const std::string *roundedText(const nlohmann::json &number) const
    {
        for (const auto &known : rounded) {
            if (known.first == &number)
                return &known.second;
        }
        return nullptr;
    }

    bool fail(std::string expectedText, std::string gotText)
    {
        expected = std::move(expectedText);
        got = std::move(gotText);
        return false;
    }

    bool within(std::string_view token)
    {
        tokens.emplace_back(token);
        return false;
    }

    bool within(std::size_t index) { return within(std::to_string(index)); }

    std::string path() const
    {
        std::string pointer;
        for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
            appendPointerToken(pointer, *token);
        return pointer;
    }

    // "<what> at <path>: expected …, got …" (no " at" for the value itself)
    std::string message(const char *what) const
    {
        const std::string pointer = path();
        std::string text = what;
        if (!pointer.empty())
            text += " at " + pointer;
        return text + ": expected " + expected + ", got " + got;
    }

    // {"message":…,"path":"<path>"}
    nlohmann::json error(const char *what) const
    {
        return {{"message", message(what)}, {"path", path()}};
    }
};

// A short description of what a JSON value is, for the "got" of a problem.
inline std::string kindOf(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::binary:
        return "binary data";
    default:
        return value.dump();
    }
}

// \a element of a container passed as \a Container&& or const Container&: moved or const.
template <typename Container, typename Element> decltype(auto) forwardLike(Element &element)
{
    if constexpr (std::is_lvalue_reference_v<Container>)
        return static_cast<const Element &>(element);
    else
        return std::move(element);
}

// Codec<T>: read(json &, T &, Problem &) takes a present value (moving strings and arrays out of
// it), write(T, json &, Problem &) makes one; both return false with the problem filled in.
// expected() says what a value of T is; `omittable` types are left out of objects when empty.
// typeScript(TypeScriptWriter &) spells a value of T in TypeScript, the writer declaring the
// named types that it meets on the way.
template <typename T, typename = void> struct Codec
{
    static_assert(sizeof(T) == 0, "a typed module's type needs KORVEL_FIELDS or KORVEL_ENUM, or is "
                                  "not one that Korvel can carry");
};

template <typename T> struct Codec<T, std::enable_if_t<std::is_same_v<T, bool>>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a boolean"; }
    template <typename Writer> static std::string typeScript(Writer &) { return "boolean"; }
    static bool read(nlohmann::json &value, bool &out, Problem &problem)
    {
        if (!value.is_boolean())
            return problem.fail(expected(), kindOf(value));
        out = value.get<bool>();
        return true;
    }
    static bool write(bool value, nlohmann::json &out, Problem &)
    {
        out = value;
        return true;
    }
};

// Integers: exact values in their type's range; a page's number can hold only those up to 2^53.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static constexpr bool omittable = false;
    using Limits = std::numeric_limits<T>;
    static constexpr bool wide = Limits::digits > 53;
    static constexpr long long pageLimit = 1LL << 53;

    static std::string range(long long low, unsigned long long high)
    {
        return "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    }
    static std::string expected()
    {
        return range(static_cast<long long>(Limits::min()),
                     static_cast<unsigned long long>(Limits::max()));
    }
    template <typename Writer> static std::string typeScript(Writer &) { return "number"; }

    static bool read(nlohmann::json &value, T &out, Problem &problem)
    {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(Limits::max()))
                return problem.fail(expected(), value.dump());
            out = static_cast<T>(number);
            return true;
        }
        if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (number < static_cast<std::int64_t>(Limits::min()) ||
                (number > 0 &&
                 static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max())))
                return problem.fail(expected(), value.dump());
            out = static_cast<T>(number);
            return true;
        }
        if (!value.is_number_float())
            return problem.fail(expected(), kindOf(value));
        // -9223372036854775809 was read as -2^63
        if (const std::string *text = problem.roundedText(value))
            return problem.fail(expected(), *text);
        // 3.0 is the integer 3; the bounds are powers of two, which a double holds exactly
        const double number = value.get<double>();
        const double above = std::ldexp(1.0, Limits::digits);
        const double low = Limits::is_signed ? -above : 0.0;
        if (!(number >= low && number < above) || std::trunc(number) != number)
            return problem.fail(expected(), value.dump());
        out = static_cast<T>(number);
        return true;
    }

    static bool write(T value, nlohmann::json &out, Problem &problem)
    {
        if constexpr (wide) {
            const bool tooLow = Limits::is_signed && static_cast<long long>(value) < -pageLimit;
            const bool tooHigh =
                value > static_cast<T>(0) &&
                static_cast<unsigned long long>(value) > static_cast<unsigned long long>(pageLimit);
            if (tooLow || tooHigh)
                return problem.fail(range(Limits::is_signed ? -pageLimit : 0, pageLimit),
                                    std::to_string(value));
        }
        out = value;
        return true;
    }
};

// true when \a integer is a double, exactly: 2^53 + 1 is not
template <typename Integer> bool isDouble(Integer integer)
{
    using Limits = std::numeric_limits<Integer>;
    const double number = static_cast<double>(integer);
    // 2^63 and 2^64 are doubles beyond the integer type, which converting back must not reach
    return number < std::ldexp(1.0, Limits::digits) && static_cast<Integer>(number) == integer;
}

// Floating point: the page's number as it wrote it (a float then rounds it to its own precision)
// and, in replies, finite numbers only, which JSON has.
template <typename T> struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a number"; }
    template <typename Writer> static std::string typeScript(Writer &) { return "number"; }
    static constexpr const char *asWritten = "a number that a double holds as written";

    static bool read(nlohmann::json &value, T &out, Problem &problem)
    {
        if (!value.is_number())
            return problem.fail(expected(), kindOf(value));
        if (value.is_number_unsigned() && !isDouble(value.get<std::uint64_t>()))
            return problem.fail(asWritten, value.dump());
        if (value.is_number_integer() && !isDouble(value.get<std::int64_t>()))
            return problem.fail(asWritten, value.dump());
        if (const std::string *text = problem.roundedText(value))
            return problem.fail(asWritten, *text);
        const double number = value.get<double>();
        if (std::abs(number) > static_cast<double>(std::numeric_limits<T>::max()))
            return problem.fail("a number in the range of a float", value.dump());
        out = static_cast<T>(number);
        return true;
    }

    static bool write(T value, nlohmann::json &out, Problem &problem)
    {
        if (std::isnan(value))
            return problem.fail("a finite number", "NaN");
        if (std::isinf(value))
            return problem.fail("a finite number", value > 0 ? "Infinity" : "-Infinity");
        out = value;
        return true;
    }
};

template <> struct Codec<std::string>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a string"; }
    template <typename Writer> static std::string typeScript(Writer &) { return "string"; }
    static bool read(nlohmann::json &value, std::string &out, Problem &problem)
    {
        if (!value.is_string())
            return problem.fail(expected(), kindOf(value));
        out = std::move(value.get_ref<std::string &>());
        return true;
    }
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &)
    {
        out = std::forward<V>(value);
        return true;
    }
};

template <> struct Codec<nlohmann::json>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a value"; }
    template <typename Writer> static std::string typeScript(Writer &) { return "Json"; }
    static bool read(nlohmann::json &value, nlohmann::json &out, Problem &)
    {
        out = std::move(value);
        return true;
    }
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &)
    {
        out = std::forward<V>(value);
        return true;
    }
};

template <> struct Codec<nlohmann::json::binary_t>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "binary data"; }
    template <typename Writer> static std::string typeScript(Writer &) { return Writer::bytes; }
    static bool read(nlohmann::json &value, nlohmann::json::binary_t &out, Problem &problem)
    {
        if (!value.is_binary())
            return problem.fail(expected(), kindOf(value));
        out = std::move(value.get_binary());
        return true;
    }
    // through json::binary, which moves a container given to it: a json made from a binary_t
    // copies it
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &)
    {
        if (value.has_subtype())
            out = nlohmann::json::binary(std::forward<V>(value), value.subtype());
        else
            out = nlohmann::json::binary(std::forward<V>(value));
        return true;
    }
};

template <typename T> struct Codec<std::optional<T>>
{
    // in an object the member is left out; in an array it is null
    static constexpr bool omittable = true;
    static std::string expected() { return Codec<T>::expected(); }
    template <typename Writer> static std::string typeScript(Writer &writer)
    {
        return Codec<T>::typeScript(writer);
    }
    static bool read(nlohmann::json &value, std::optional<T> &out, Problem &problem)
    {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Codec<T>::read(value, inner, problem))
            return false;
        out = std::move(inner);
        return true;
    }
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &problem)
    {
        if (!value) {
            out = nullptr;
            return true;
        }
        return Codec<T>::write(forwardLike<V>(*value), out, problem);
    }
};

template <typename T> struct Codec<std::vector<T>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "an array"; }
    template <typename Writer> static std::string typeScript(Writer &writer)
    {
        const std::string item = Codec<T>::typeScript(writer);
        if constexpr (Codec<T>::omittable)
            return "Array<" + item + " | null>";
        const bool simple = item.find_first_of(" <{") == std::string::npos;
        return simple ? item + "[]" : "Array<" + item + ">";
    }
    static bool read(nlohmann::json &value, std::vector<T> &out, Problem &problem)
    {
        if (!value.is_array())
            return problem.fail(expected(), kindOf(value));
        auto &items = value.get_ref<nlohmann::json::array_t &>();
        out.clear();
        out.reserve(items.size());
        for (std::size_t index = 0; index < items.size(); ++index) {
            T item{};
            if (!Codec<T>::read(items[index], item, problem))
                return problem.within(index);
            out.push_back(std::move(item));
        }
        return true;
    }
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &problem)
    {
        nlohmann::json::array_t items(value.size());
        std::size_t index = 0;
        for (auto &&item : value) {
            if (!Codec<T>::write(forwardLike<V>(item), items[index], problem))
                return problem.within(index);
            ++index;
        }
        out = std::move(items);
        return true;
    }
};

// Writes \a value as the member \a name of \a object, leaving out an empty optional.
template <typename T, typename V>
bool writeMember(V &&value, std::string_view name, nlohmann::json &object, Problem &problem)
{
    if constexpr (Codec<T>::omittable) {
        if (!value)
            return true;
    }
    if (!Codec<T>::write(std::forward<V>(value), object[name], problem))
        return problem.within(name);
    return true;
}

template <typename T> struct Codec<std::map<std::string, T>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "an object"; }
    template <typename Writer> static std::string typeScript(Writer &writer)
    {
        return "{ [key: string]: " + Codec<T>::typeScript(writer) + " }";
    }
    static bool read(nlohmann::json &value, std::map<std::string, T> &out, Problem &problem)
    {
        if (!value.is_object())
            return problem.fail(expected(), kindOf(value));
        auto &members = value.get_ref<nlohmann::json::object_t &>();
        out.clear();
        // the members are taken out one by one, so that their names are moved too
        while (!members.empty()) {
            auto member = members.extract(members.begin());
            T item{};
            if (!Codec<T>::read(member.mapped(), item, problem))
                return problem.within(member.key());
            out.emplace(std::move(member.key()), std::move(item));
        }
        return true;
    }
    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &problem)
    {
        out = nlohmann::json::object();
        for (auto &&member : value) {
            if (!writeMember<T>(forwardLike<V>(member.second), member.first, out, problem))
                return false;
        }
        return true;
    }
};

template <typename T> struct Codec<T, std::enable_if_t<HasValues<T>::value>>
{
    static constexpr bool omittable = false;
    static std::string expected()
    {
        std::string text = "one of";
        const char *separator = " ";
        for (const auto &value : korvelEnumerate(Tag<T>{}).values) {
            text += separator + nlohmann::json(value.second).dump();
            separator = ", ";
        }
        return text;
    }
    // Types.<Name>, declared as the union of the values' strings
    template <typename Writer> static std::string typeScript(Writer &writer)
    {
        const auto enumeration = korvelEnumerate(Tag<T>{});
        std::string values;
        const char *separator = "";
        for (const auto &value : enumeration.values) {
            values += separator + nlohmann::json(value.second).dump();
            separator = " | ";
        }
        return writer.template alias<T>(enumeration.name, values);
    }
    static bool read(nlohmann::json &value, T &out, Problem &problem)
    {
        if (value.is_string()) {
            const auto &text = value.get_ref<const std::string &>();
            for (const auto &known : korvelEnumerate(Tag<T>{}).values) {
                if (text == known.second) {
                    out = known.first;
                    return true;
                }
            }
        }
        return problem.fail(expected(), value.is_string() ? "another string" : kindOf(value));
    }
    static bool write(T value, nlohmann::json &out, Problem &problem)
    {
        for (const auto &known : korvelEnumerate(Tag<T>{}).values) {
            if (value == known.first) {
                out = known.second;
                return true;
            }
        }
        return problem.fail(expected(), std::to_string(static_cast<long long>(value)));
    }
};

template <typename T> struct Codec<T, std::enable_if_t<HasFields<T>::value>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "an object"; }

    // Types.<Name>, declared as an interface of the fields
    template <typename Writer> static std::string typeScript(Writer &writer)
    {
        return writer.template interface<T>(korvelDescribe(Tag<T>{}));
    }

    template <typename Field>
    static bool readField(nlohmann::json::object_t &members, T &out, const Field &field,
                          Problem &problem)
    {
        using Member = typename Field::Type;
        const auto found = members.find(field.name);
        if (found == members.end()) {
            if constexpr (Codec<Member>::omittable) {
                (out.*field.member).reset();
                return true;
            }
            problem.fail(Codec<Member>::expected(), "missing");
            return problem.within(field.name);
        }
        if (!Codec<Member>::read(found->second, out.*field.member, problem))
            return problem.within(field.name);
        return true;
    }

    static bool read(nlohmann::json &value, T &out, Problem &problem)
    {
        if (!value.is_object())
            return problem.fail(expected(), kindOf(value));
        auto &members = value.get_ref<nlohmann::json::object_t &>();
        return std::apply(
            [&](const auto &...field) { return (readField(members, out, field, problem) && ...); },
            korvelDescribe(Tag<T>{}).fields);
    }

    template <typename V> static bool write(V &&value, nlohmann::json &out, Problem &problem)
    {
        out = nlohmann::json::object();
        return std::apply(
            [&](const auto &...field) {
                return (writeMember<typename std::decay_t<decltype(field)>::Type>(
                            forwardLike<V>(value.*field.member), field.name, out, problem) &&
                        ...);
            },
            korvelDescribe(Tag<T>{}).fields);
    }
};

// Reads the top-level "data" of a request: \a data is null when the request has none.
template <typename T> bool readData(nlohmann::json *data, T &out, Problem &problem)
{
    if (data)
        return Codec<T>::read(*data, out, problem);
    if constexpr (Codec<T>::omittable)
        return true;
    return problem.fail(Codec<T>::expected(), "missing");
}

// Writes a top-level value: an empty optional becomes null, which the envelopes leave out.
template <typename T, typename V> bool writeData(V &&value, nlohmann::json &out, Problem &problem)
{
    if constexpr (Codec<T>::omittable) {
        if (!value) {
            out = nullptr;
            return true;
        }
    }
    return Codec<T>::write(std::forward<V>(value), out, problem);
}

} // namespace korvel::detail
