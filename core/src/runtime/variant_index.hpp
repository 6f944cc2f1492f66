// The position of a type among a variant's alternatives, found from the type. Code keyed by
// alternative (a handler table, a category of events) then follows its types when the
// alternatives are reordered, and a type the variant does not hold does not compile.
//
//   using V = std::variant<Write, Close>;
//   static_assert(variant_index_v<Close, V> == 1);
//   template <alternative_of<V> C> void install(...);   // install<Resize> does not compile
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

namespace nuvrel_core::runtime {

template <class T, class Variant>
struct variant_index;

template <class T, class... Ts>
struct variant_index<T, std::variant<Ts...>> {
    static_assert((std::is_same_v<T, Ts> + ...) == 1,
                  "the type must be exactly one of the variant's alternatives");
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        std::size_t i = 0;
        while (!same[i])
            ++i;
        return i;
    }();
};

template <class T, class Variant>
inline constexpr std::size_t variant_index_v = variant_index<T, Variant>::value;

template <class T, class Variant>
struct is_alternative_of : std::false_type {};
template <class T, class... Ts>
struct is_alternative_of<T, std::variant<Ts...>>
    : std::bool_constant<((std::is_same_v<T, Ts> + ...) == 1)> {};

template <class T, class Variant>
concept alternative_of = is_alternative_of<T, Variant>::value;

// Whether `v` holds one of the types listed.
template <class... Ts, class Variant>
constexpr bool holds_one_of(const Variant& v) {
    return (std::holds_alternative<Ts>(v) || ...);
}

}  // namespace nuvrel_core::runtime
