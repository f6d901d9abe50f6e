#pragma once

// The declarations of structs and enums for typed modules (TypedModule.h): KORVEL_FIELDS and
// KORVEL_ENUM, and what they make of a type.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// Declares the members of \a Type that cross the wire, at namespace scope beside the struct: each
// one as its C++ name, or as (member, "pageName") for a member that the page names otherwise.
#define KORVEL_FIELDS(Type, ...)                                                                   \
    inline constexpr auto korvelDescribe(::korvel::detail::Tag<Type>)                              \
    {                                                                                              \
        return ::korvel::detail::describe<Type>(                                                   \
            #Type, KORVEL_DETAIL_EACH(KORVEL_DETAIL_FIELD, Type, __VA_ARGS__));                    \
    }

// Declares the values of the enum \a Type, at namespace scope beside it: on the wire and in
// TypeScript each is its C++ name, or the string of (Value, "pageName").
#define KORVEL_ENUM(Type, ...)                                                                     \
    inline constexpr auto korvelEnumerate(::korvel::detail::Tag<Type>)                             \
    {                                                                                              \
        return ::korvel::detail::enumerate<Type>(                                                  \
            #Type, KORVEL_DETAIL_EACH(KORVEL_DETAIL_VALUE, Type, __VA_ARGS__));                    \
    }

// The preprocessing behind the two macros: each argument is a name or a (name, "pageName") pair,
// which KORVEL_DETAIL_UNPAIR makes "name, pageName".
#define KORVEL_DETAIL_CAT(a, b) KORVEL_DETAIL_CAT_(a, b)
#define KORVEL_DETAIL_CAT_(a, b) a##b
#define KORVEL_DETAIL_CALL(macro, arguments) macro arguments
#define KORVEL_DETAIL_SECOND(a, b, ...) b
#define KORVEL_DETAIL_PROBE(...) ~, 1
#define KORVEL_DETAIL_IS_PAIR(x)                                                                   \
    KORVEL_DETAIL_CALL(KORVEL_DETAIL_SECOND, (KORVEL_DETAIL_PROBE x, 0, ~))
#define KORVEL_DETAIL_PAIR(member, pageName) member, pageName
#define KORVEL_DETAIL_UNPAIR(x)                                                                    \
    KORVEL_DETAIL_CAT(KORVEL_DETAIL_UNPAIR_, KORVEL_DETAIL_IS_PAIR(x))(x)
#define KORVEL_DETAIL_UNPAIR_0(member) member, #member
#define KORVEL_DETAIL_UNPAIR_1(pair) KORVEL_DETAIL_PAIR pair
#define KORVEL_DETAIL_FIELD(Type, x)                                                               \
    KORVEL_DETAIL_CALL(KORVEL_DETAIL_FIELD_OF, (Type, KORVEL_DETAIL_UNPAIR(x)))
#define KORVEL_DETAIL_FIELD_OF(Type, member, pageName)                                             \
    ::korvel::detail::field<Type>(pageName, &Type::member)
#define KORVEL_DETAIL_VALUE(Type, x)                                                               \
    KORVEL_DETAIL_CALL(KORVEL_DETAIL_VALUE_OF, (Type, KORVEL_DETAIL_UNPAIR(x)))
#define KORVEL_DETAIL_VALUE_OF(Type, value, pageName)                                              \
    ::std::pair<Type, const char *>(Type::value, pageName)
// KORVEL_DETAIL_EACH(macro, Type, a, b, ...) is macro(Type, a), macro(Type, b), ... (64 at most):
// n arguments are (n - 1) / 8 groups of eight, then the last (n - 1) % 8 + 1, by their tables.
// clang-format off
#define KORVEL_DETAIL_EACH(m, T, ...)                                                              \
    KORVEL_DETAIL_GROUPS(__VA_ARGS__)(m, T, KORVEL_DETAIL_LAST(__VA_ARGS__), __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS(...)                                                                  \
    KORVEL_DETAIL_CAT(KORVEL_DETAIL_GROUPS_,                                                       \
                      KORVEL_DETAIL_PICK(KORVEL_DETAIL_GROUP_TABLE, __VA_ARGS__))
#define KORVEL_DETAIL_LAST(...)                                                                    \
    KORVEL_DETAIL_CAT(KORVEL_DETAIL_EACH_,                                                         \
                      KORVEL_DETAIL_PICK(KORVEL_DETAIL_LAST_TABLE, __VA_ARGS__))
// the entry of \a table for the number of arguments: the first for 64 of them, the last for one
#define KORVEL_DETAIL_PICK(table, ...)                                                             \
    KORVEL_DETAIL_CALL(KORVEL_DETAIL_PICK_, (__VA_ARGS__, table, ~))
#define KORVEL_DETAIL_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                            _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                            _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44,  \
                            _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58,  \
                            _59, _60, _61, _62, _63, _64, entry, ...)                              \
    entry
#define KORVEL_DETAIL_GROUP_TABLE                                                                  \
    7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5,                        \
    4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,                        \
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0
#define KORVEL_DETAIL_LAST_TABLE                                                                   \
    8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1,                        \
    8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1,                        \
    8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1
#define KORVEL_DETAIL_EACH_1(m, T, x) m(T, x)
#define KORVEL_DETAIL_EACH_2(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_1(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_3(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_2(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_4(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_3(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_5(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_4(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_6(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_5(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_7(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_6(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_EACH_8(m, T, x, ...) m(T, x), KORVEL_DETAIL_EACH_7(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_0(m, T, L, ...) L(m, T, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_7(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_6(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_6(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_5(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_5(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_4(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_4(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_3(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_3(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_2(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_2(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_1(m, T, L, __VA_ARGS__)
#define KORVEL_DETAIL_GROUPS_1(m, T, L, a, b, c, d, e, f, g, h, ...)                               \
    KORVEL_DETAIL_EACH_8(m, T, a, b, c, d, e, f, g, h), KORVEL_DETAIL_GROUPS_0(m, T, L, __VA_ARGS__)
// clang-format on

namespace korvel::detail {

template <typename T> struct Tag
{
    using Type = T;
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

// The field of \a Struct named \a name on the wire, also for a member of one of its bases.
template <typename Struct, typename Owner, typename Member>
constexpr Field<Struct, Member> field(std::string_view name, Member Owner::*member)
{
    return {name, member};
}

// The description of \a Struct, named \a name, with its fields in the order given.
template <typename Struct, typename... Fields>
constexpr Description<Struct, Fields...> describe(const char *name, Fields... fields)
{
    return {name, {fields...}};
}

// The enumeration of \a Enum, named \a name, with its values and their strings.
template <typename Enum, typename... Values>
constexpr Enumeration<Enum, sizeof...(Values)> enumerate(const char *name, Values... values)
{
    return {name, {values...}};
}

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

} // namespace korvel::detail
