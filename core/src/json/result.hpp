// A small value-or-error type (g++ 12 has no std::expected); shaped like std::expected
// so that it can be swapped out later without touching call sites.
//
//   Result<int, std::string> parse(std::string_view s) {
//     if (s.empty()) return unexpected(std::string("empty"));
//     return 42;
//   }
//   auto r = parse("x");
//   if (!r) log(r.error()); else use(*r);
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace nuvrel_core::json {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E e) : error_(std::move(e)) {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

namespace detail {
template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<Unexpected<E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // The constraint keeps Result itself out, so copies and moves still reach their own
    // constructors.
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> &&
             !detail::is_unexpected<std::remove_cvref_t<U>>::value &&
             // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}

    template <class G>
    Result(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> e) : err_(std::move(e).error()) {}

    bool has_value() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {}

    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

private:
    std::optional<E> err_;
};

}  // namespace nuvrel_core::json
