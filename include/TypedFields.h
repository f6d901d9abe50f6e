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
        return ::korvel::detail::Enumeration<Type, KORVEL_DETAIL_COUNT(__VA_ARGS__)>{              \
            #Type, {KORVEL_DETAIL_EACH(KORVEL_DETAIL_VALUE, Type, __VA_ARGS__)}};                  \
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
