#pragma once

// Typed modules: a module's requests and pushes declared once, as C++ types, with the checks of
// the page's data, the replies and the pushes done by the library. Header-only, over EventModule.

#include "EventModule.h"
#include "PendingReply.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

class QThreadPool;

// Declares the members of \a Type that cross the wire, at namespace scope beside the struct: each
// one as its C++ name, or as (member, "pageName") for a member that the page names otherwise.
#define KORVEL_FIELDS(Type, ...)                                                                   \
    inline constexpr auto korvelDescribe(::korvel::detail::Tag<Type>)                              \
    {                                                                                              \
        return ::korvel::detail::Description<Type, KORVEL_DETAIL_EACH(KORVEL_DETAIL_FIELD_TYPE,    \
                                                                      Type, __VA_ARGS__)>{         \
            #Type, {KORVEL_DETAIL_EACH(KORVEL_DETAIL_FIELD, Type, __VA_ARGS__)}};                  \
    }

// Declares the values of the enum \a Type, at namespace scope beside it: on the wire and in
// TypeScript each is its C++ name, or the string of (Value, "pageName").
#define KORVEL_ENUM(Type, ...)                                                                     \
    inline constexpr auto korvelEnumerate(::korvel::detail::Tag<Type>)                             \
    {                                                                                              \
        return ::korvel::detail::Enumeration<Type, KORVEL_DETAIL_COUNT(__VA_ARGS__)>{              \
            #Type, {KORVEL_DETAIL_EACH(KORVEL_DETAIL_VALUE, Type, __VA_ARGS__)}};                  \
    }

// The preprocessing behind the two macros: each argument is a name or a (name, "pageName") pair.
#define KORVEL_DETAIL_CAT(a, b) KORVEL_DETAIL_CAT_(a, b)
#define KORVEL_DETAIL_CAT_(a, b) a##b
#define KORVEL_DETAIL_CALL(macro, arguments) macro arguments
#define KORVEL_DETAIL_SECOND(a, b, ...) b
#define KORVEL_DETAIL_PROBE(...) ~, 1
#define KORVEL_DETAIL_IS_PAIR(x)                                                                   \
    KORVEL_DETAIL_CALL(KORVEL_DETAIL_SECOND, (KORVEL_DETAIL_PROBE x, 0, ~))
#define KORVEL_DETAIL_PAIR(member, pageName) member, pageName
#define KORVEL_DETAIL_SPEC(x) KORVEL_DETAIL_CAT(KORVEL_DETAIL_SPEC_, KORVEL_DETAIL_IS_PAIR(x))(x)
#define KORVEL_DETAIL_SPEC_0(member) (member, #member)
#define KORVEL_DETAIL_SPEC_1(pair) (KORVEL_DETAIL_PAIR pair)
#define KORVEL_DETAIL_MEMBER(member, pageName) member
#define KORVEL_DETAIL_NAME(member, pageName) pageName
#define KORVEL_DETAIL_FIELD_TYPE(Type, x)                                                          \
    ::korvel::detail::Field<Type, decltype(Type::KORVEL_DETAIL_CALL(KORVEL_DETAIL_MEMBER,          \
                                                                    KORVEL_DETAIL_SPEC(x)))>
#define KORVEL_DETAIL_FIELD(Type, x)                                                               \
    {                                                                                              \
        KORVEL_DETAIL_CALL(KORVEL_DETAIL_NAME, KORVEL_DETAIL_SPEC(x)),                             \
            &Type::KORVEL_DETAIL_CALL(KORVEL_DETAIL_MEMBER, KORVEL_DETAIL_SPEC(x))                 \
    }
#define KORVEL_DETAIL_VALUE(Type, x)                                                               \
    {                                                                                              \
        Type::KORVEL_DETAIL_CALL(KORVEL_DETAIL_MEMBER, KORVEL_DETAIL_SPEC(x)),                     \
            KORVEL_DETAIL_CALL(KORVEL_DETAIL_NAME, KORVEL_DETAIL_SPEC(x))                          \
    }
// KORVEL_DETAIL_EACH(macro, Type, a, b, ...) is macro(Type, a), macro(Type, b), ... (64 at most)
#define KORVEL_DETAIL_COUNT(...)                                                                   \
    KORVEL_DETAIL_COUNT_(__VA_ARGS__, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50,  \
                         49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32,   \
                         31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,   \
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, ~)
#define KORVEL_DETAIL_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15,     \
                             _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, \
                             _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, \
                             _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, \
                             _58, _59, _60, _61, _62, _63, _64, count, ...)                        \
    count
#define KORVEL_DETAIL_EACH(m, T, ...)                                                              \
    KORVEL_DETAIL_CAT(KORVEL_DETAIL_EACH_, KORVEL_DETAIL_COUNT(__VA_ARGS__))(m, T, __VA_ARGS__)
// clang-format off
#define KORVEL_DETAIL_EACH_1(m, T, x) m(T, x)
#define KORVEL_DETAIL_EACH_2(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_1(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_3(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_2(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_4(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_3(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_5(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_4(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_6(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_5(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_7(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_6(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_8(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_7(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_9(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_8(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_10(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_9(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_11(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_10(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_12(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_11(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_13(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_12(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_14(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_13(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_15(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_14(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_16(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_15(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_17(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_16(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_18(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_17(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_19(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_18(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_20(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_19(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_21(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_20(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_22(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_21(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_23(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_22(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_24(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_23(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_25(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_24(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_26(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_25(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_27(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_26(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_28(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_27(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_29(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_28(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_30(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_29(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_31(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_30(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_32(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_31(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_33(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_32(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_34(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_33(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_35(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_34(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_36(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_35(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_37(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_36(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_38(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_37(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_39(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_38(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_40(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_39(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_41(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_40(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_42(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_41(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_43(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_42(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_44(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_43(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_45(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_44(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_46(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_45(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_47(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_46(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_48(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_47(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_49(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_48(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_50(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_49(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_51(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_50(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_52(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_51(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_53(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_52(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_54(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_53(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_55(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_54(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_56(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_55(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_57(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_56(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_58(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_57(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_59(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_58(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_60(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_59(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_61(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_60(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_62(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_61(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_63(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_62(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_64(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_63(m, T, __VA_ARGS__)
// clang-format on

namespace korvel {

namespace detail {
enum class Kind { Request, Later, Push };
// the data of an event whose data is void: no value of it is ever made
struct NoData
{
};
template <typename T> using Value = std::conditional_t<std::is_void_v<T>, NoData, T>;
} // namespace detail

/// Thrown by a typed handler, answers the request with {"error": error}.
struct Failure
{
    nlohmann::json error;
};

/// A request answered in its reply: Data is what the page sends (void: nothing is read),
/// Reply what it gets (void: no data).
template <typename DataType, typename ReplyType> struct Request
{
    static constexpr detail::Kind kind = detail::Kind::Request;
    using Data = DataType;
    using Reply = ReplyType;
    using Progress = void;
};

/// A request answered later through a Pending<E>, with progress notices of type ProgressType.
template <typename DataType, typename ReplyType, typename ProgressType = void> struct Later
{
    static constexpr detail::Kind kind = detail::Kind::Later;
    using Data = DataType;
    using Reply = ReplyType;
    using Progress = ProgressType;
};

/// A push (or broadcast) of the module with data of type DataType (void: without data).
template <typename DataType = void> struct Push
{
    static constexpr detail::Kind kind = detail::Kind::Push;
    using Data = DataType;
};

/// The events of a module: its requests, later requests and pushes.
template <typename... Event> struct Events
{
};

template <typename Event> class Pending;

namespace detail {

template <typename T> struct Tag
{
};

template <typename Struct, typename Member> struct Field
{
    using Type = Member;
    // a view, so that looking it up in a request's object never measures it again
    std::string_view name;
    Member Struct::*member;
};

template <typename Struct, typename... Fields> struct Description
{
    const char *name;
    std::tuple<Fields...> fields;
};

template <typename Enum, std::size_t count> struct Enumeration
{
    const char *name;
    std::pair<Enum, const char *> values[count];
};

template <typename Event> constexpr bool isPush = Event::kind == Kind::Push;
template <typename Event> constexpr bool isLater = Event::kind == Kind::Later;

template <typename T, typename = void> struct HasFields : std::false_type
{
};
template <typename T>
struct HasFields<T, std::void_t<decltype(korvelDescribe(Tag<T>{}))>> : std::true_type
{
};
template <typename T, typename = void> struct HasValues : std::false_type
{
};
template <typename T>
struct HasValues<T, std::void_t<decltype(korvelEnumerate(Tag<T>{}))>> : std::true_type
{
};

// What was wrong with a value, found on the way back up from where it was found, so that a
// value that is right costs no text at all.
struct Problem
{
    std::string expected;
    std::string got;
    // the path's reference tokens, innermost first, already escaped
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
        std::string escaped;
        for (const char c : token) {
            if (c == '~')
                escaped += "~0";
            else if (c == '/')
                escaped += "~1";
            else
                escaped += c;
        }
        tokens.push_back(std::move(escaped));
        return false;
    }

    bool within(std::size_t index) { return within(std::to_string(index)); }

    std::string path() const
    {
        std::string pointer;
        for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
            pointer += '/' + *token;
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
template <typename T, typename = void> struct Codec
{
    static_assert(sizeof(T) == 0, "a typed module's type needs KORVEL_FIELDS or KORVEL_ENUM, or is "
                                  "not one that Korvel can carry");
};

template <typename T> struct Codec<T, std::enable_if_t<std::is_same_v<T, bool>>>
{
    static constexpr bool omittable = false;
    static std::string expected() { return "a boolean"; }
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

// The one pure virtual handler of each request event; none for a push.
template <typename Event, typename = void> class Handler
{
protected:
    ~Handler() = default;
};

template <typename Event>
class Handler<Event, std::enable_if_t<!isPush<Event> && !isLater<Event> &&
                                      std::is_void_v<typename Event::Data>>>
{
public:
    virtual typename Event::Reply handle(Event) = 0;

protected:
    ~Handler() = default;
};

template <typename Event>
class Handler<Event, std::enable_if_t<!isPush<Event> && !isLater<Event> &&
                                      !std::is_void_v<typename Event::Data>>>
{
public:
    virtual typename Event::Reply handle(Event, typename Event::Data data) = 0;

protected:
    ~Handler() = default;
};

template <typename Event>
class Handler<Event, std::enable_if_t<isLater<Event> && std::is_void_v<typename Event::Data>>>
{
public:
    virtual void handle(Event, Pending<Event> reply) = 0;

protected:
    ~Handler() = default;
};

template <typename Event>
class Handler<Event, std::enable_if_t<isLater<Event> && !std::is_void_v<typename Event::Data>>>
{
public:
    virtual void handle(Event, typename Event::Data data, Pending<Event> reply) = 0;

protected:
    ~Handler() = default;
};

template <typename Event, typename... Events>
constexpr bool declares = (std::is_same_v<Event, Events> || ...);

} // namespace detail

/// The handle of a request of the later event \a Event, as PendingReply is for any request:
/// copies share one request, and every member may be used on any thread.
template <typename Event> class Pending
{
public:
    using Reply = typename Event::Reply;
    using Progress = typename Event::Progress;

    explicit Pending(PendingReply reply)
        : reply(std::move(reply))
    {}

    /// Answers the request with \a value, or with the error of a value that the page cannot
    /// hold (a 64-bit integer above 2^53), unless it is settled or cancelled. The value is taken:
    /// its strings and binary data are moved into the answer, not copied, when it is passed
    /// with std::move.
    void resolve(detail::Value<Reply> value) const
    {
        static_assert(!std::is_void_v<Reply>, "the reply is void: call resolve()");
        nlohmann::json data;
        detail::Problem problem;
        if (!detail::writeData<Reply>(std::move(value), data, problem))
            reply.reject(problem.error("invalid reply data"));
        else
            reply.resolve(std::move(data));
    }

    /// Answers the request with no data, for an event whose reply is void.
    void resolve() const
    {
        static_assert(std::is_void_v<Reply>, "the reply is not void: resolve it with a value");
        reply.resolve();
    }

    /// Answers the request with the failure \a error, unless it is settled or cancelled.
    void reject(nlohmann::json error) const { reply.reject(std::move(error)); }

    /// Sends a progress notice, taking \a value as resolve does. Throws std::out_of_range for a
    /// value that the page cannot hold, and nlohmann::json::type_error for a string that is not
    /// valid UTF-8.
    void progress(detail::Value<Progress> value) const
    {
        static_assert(!std::is_void_v<Progress>, "the event declares no progress");
        nlohmann::json data;
        detail::Problem problem;
        if (!detail::writeData<Progress>(std::move(value), data, problem))
            throw std::out_of_range(problem.message("invalid progress data"));
        reply.progress(std::move(data));
    }

    /// As PendingReply::isCancelled.
    bool isCancelled() const { return reply.isCancelled(); }

    /// As PendingReply::onCancel.
    void onCancel(std::function<void()> handler) const { reply.onCancel(std::move(handler)); }

    /// Runs \a work on \a pool (the global pool when null) and answers with what it returns; a
    /// Failure it throws is answered as its error, another exception as PendingReply does.
    void runInThreadPool(std::function<Reply(const Pending &)> work,
                         QThreadPool *pool = nullptr) const
    {
        reply.runInThreadPool(
            [work = std::move(work)](const PendingReply &running) -> nlohmann::json {
                const Pending typed(running);
                try {
                    if constexpr (std::is_void_v<Reply>) {
                        work(typed);
                        typed.resolve();
                    } else {
                        typed.resolve(work(typed));
                    }
                } catch (Failure &failure) {
                    typed.reject(std::move(failure.error));
                }
                // already settled: what is returned here is dropped
                return nullptr;
            },
            pool);
    }

    /// The untyped handle of the same request.
    const PendingReply &untyped() const { return reply; }

private:
    PendingReply reply;
};

/// A module whose events are those that \a Api declares: Api::module names it and Api::Events
/// lists its requests (Request, Later) and pushes (Push), each a struct with a static name.
/// The derived class overrides one handle() per request event; data of the wrong shape is
/// answered {"error":{"message":"invalid request data at <path>: …","path":"<path>"}} before
/// any handler runs. Events that Api does not declare as requests go on to
/// EventModule::onMessage and its shared modules.
template <typename Api, typename = typename Api::Events> class TypedModule;

template <typename Api, typename... Event>
class TypedModule<Api, Events<Event...>> : public EventModule, public detail::Handler<Event>...
{
public:
    TypedModule()
        : EventModule(Api::module)
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if ((serves<Event>(event, request) || ...))
            return true;
        return EventModule::onMessage(event, request);
    }

    using EventModule::broadcast;
    using EventModule::send;

    /// Pushes the declared push \a P with \a data to this module's page, as send() does,
    /// taking \a data as Pending::resolve does. Throws std::out_of_range for a value that the
    /// page cannot hold.
    template <typename P> void push(detail::Value<typename P::Data> data)
    {
        send(P::name, pushData<P>(std::move(data)));
    }

    /// Pushes the declared push \a P, whose data is void.
    template <typename P> void push()
    {
        checkPush<P, void>();
        send(P::name);
    }

    /// Broadcasts the declared push \a P with \a data to every page, as broadcast() does,
    /// taking \a data as push does.
    template <typename P> void broadcast(detail::Value<typename P::Data> data)
    {
        EventModule::broadcast(P::name, pushData<P>(std::move(data)));
    }

    /// Broadcasts the declared push \a P, whose data is void.
    template <typename P> void broadcast()
    {
        checkPush<P, void>();
        EventModule::broadcast(P::name);
    }

private:
    template <typename P, typename D> static constexpr void checkPush()
    {
        static_assert(detail::declares<P, Event...> && detail::isPush<P>,
                      "push<E> and broadcast<E> take only a Push that the module's Api declares");
        static_assert(std::is_same_v<typename P::Data, D>, "the push has data: pass it");
    }

    template <typename P> static nlohmann::json pushData(detail::Value<typename P::Data> &&data)
    {
        using Data = typename P::Data;
        checkPush<P, Data>();
        static_assert(!std::is_void_v<Data>, "the push has no data: call it without");
        nlohmann::json encoded;
        detail::Problem problem;
        if (!detail::writeData<Data>(std::move(data), encoded, problem))
            throw std::out_of_range(problem.message("invalid push data"));
        return encoded;
    }

    template <typename E> bool serves(const std::string &event, nlohmann::json &request)
    {
        if constexpr (detail::isPush<E>) {
            return false;
        } else {
            if (event != E::name)
                return false;
            serve<E>(request);
            return true;
        }
    }

    // Reads the request's data, refusing a wrong shape before anything else happens.
    template <typename E> void serve(nlohmann::json &request)
    {
        using Data = typename E::Data;
        if constexpr (std::is_void_v<Data>) {
            call<E>(request);
        } else {
            Data data{};
            detail::Problem problem;
            const auto found = request.find("data");
            noteRoundedNumbers(request, problem);
            if (!detail::readData<Data>(found == request.end() ? nullptr : &*found, data,
                                        problem)) {
                request["error"] = problem.error("invalid request data");
                return;
            }
            call<E>(request, std::move(data));
        }
    }

    // Tells \a problem which numbers of the request's data the parser rounded, by their places.
    static void noteRoundedNumbers(const nlohmann::json &request, detail::Problem &problem)
    {
        for (const RoundedNumber &number : roundedNumbers(request)) {
            const nlohmann::json::json_pointer at(number.at);
            if (request.contains(at))
                problem.rounded.emplace_back(&request.at(at), number.text);
        }
    }

    // Runs the handler of \a E with \a data and writes its answer into \a request.
    template <typename E, typename... Data> void call(nlohmann::json &request, Data &&...data)
    {
        using Reply = typename E::Reply;
        auto &handler = static_cast<detail::Handler<E> &>(*this);
        if constexpr (detail::isLater<E>) {
            const Pending<E> pending(deferReply(request));
            try {
                handler.handle(E{}, std::forward<Data>(data)..., pending);
            } catch (Failure &failure) {
                pending.reject(std::move(failure.error));
            }
        } else {
            try {
                if constexpr (std::is_void_v<Reply>) {
                    handler.handle(E{}, std::forward<Data>(data)...);
                } else {
                    nlohmann::json answer;
                    detail::Problem problem;
                    if (!detail::writeData<Reply>(handler.handle(E{}, std::forward<Data>(data)...),
                                                  answer, problem))
                        request["error"] = problem.error("invalid reply data");
                    else if (!answer.is_null())
                        request["response"] = std::move(answer);
                }
            } catch (Failure &failure) {
                request["error"] = std::move(failure.error);
            }
        }
    }
};

} // namespace korvel
