#pragma once
// Structured logging: one line per event on standard error, so that standard output carries
// only what the program prints for its reader (serve mode's address and its secret).
//
//   constexpr const char* kActorLog = "nuvrel_core::session::actor";
//   NUVREL_LOG_WARN(kActorLog, "세션 종료 실패", {"session_id", id}, {"code", 3});
//   NUVREL_LOG_ERROR(kActorLog, fmt::format("저장 실패: {}", path), log::error(e));
//
// The target must be a constant (it is cached per call site). Its name carries the file's, as
// the unity build compiles several files of a folder as one. The message and
// the fields are evaluated only when the event passes the filter, so a
// filtered-out event costs two relaxed atomic loads.
//
// log::install_from_env() is called once at start-up; before it nothing is logged.
// Never log a secret (password, passphrase, token, Authorization header, env value).

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace nuvrel_core::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The value of a named field. Strings are borrowed: the event is written before
// the logging statement ends.
using FieldValue =
    std::variant<std::string_view, std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
    std::string_view name;
    FieldValue value;

    template <class V>
    requires std::is_constructible_v<std::string_view, const V&> Field(std::string_view n,
                                                                       const V& v)
        : name(n), value(std::in_place_index<0>, v) {}
    Field(std::string_view n, std::string&& v)
        : name(n), value(std::in_place_index<1>, std::move(v)) {}
    Field(std::string_view n, bool v) : name(n), value(v) {}
    template <class V>
    requires(std::is_integral_v<V> && !std::is_same_v<V, bool> && std::is_signed_v<V>)
        Field(std::string_view n, V v)
        : name(n), value(static_cast<std::int64_t>(v)) {}
    template <class V>
    requires(std::is_integral_v<V> && !std::is_same_v<V, bool> && std::is_unsigned_v<V>)
        Field(std::string_view n, V v)
        : name(n), value(static_cast<std::uint64_t>(v)) {}
    template <class V>
    requires std::is_floating_point_v<V> Field(std::string_view n, V v)
        : name(n), value(static_cast<double>(v)) {}
};

// Typed helpers for the fields used across the core.
inline Field session_id(std::string_view v) {
    return {"session_id", v};
}
inline Field server_id(std::string_view v) {
    return {"server_id", v};
}
inline Field forward_id(std::string_view v) {
    return {"forward_id", v};
}
inline Field profile_id(std::string_view v) {
    return {"profile_id", v};
}
inline Field path(std::string_view v) {
    return {"path", v};
}
inline Field error(std::string_view v) {
    return {"error", v};
}
inline Field error(const std::exception& e) {
    return {"error", std::string_view(e.what())};
}

// One logging statement. Constant-initialised by the macros.
class Callsite {
public:
    constexpr Callsite(const char* target, Level level) noexcept : target_(target), level_(level) {}
    Callsite(const Callsite&) = delete;
    Callsite& operator=(const Callsite&) = delete;

    bool enabled() const noexcept;
    const char* target() const noexcept { return target_; }
    Level level() const noexcept { return level_; }

private:
    bool refresh(std::uint32_t generation) const noexcept;

    const char* target_;
    Level level_;
    // (filter generation << 1) | enabled; 0 never matches a live generation.
    mutable std::atomic<std::uint32_t> cache_{0};
};

namespace detail {
extern std::atomic<std::uint32_t> filter_generation;
}  // namespace detail

inline bool Callsite::enabled() const noexcept {
    const std::uint32_t generation = detail::filter_generation.load(std::memory_order_acquire);
    const std::uint32_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 1) == generation) return (cached & 1u) != 0;
    return refresh(generation);
}

// Writes one event (normally through the macros, after Callsite::enabled()).
void emit(const Callsite& site, std::string_view message, std::initializer_list<Field> fields);

// The directive filter: comma-separated `level`, `target` or `target=level`.
class Filter {
public:
    struct Directive {
        std::string target;  // empty: every target
        int level;           // most verbose level enabled: 0 trace .. 4 error, -1 off
    };

    // Parses `text`; entries that do not parse are skipped and described in
    // `errors` as (entry, reason). With no valid directive the filter is error-only.
    static Filter parse(std::string_view text,
                        std::vector<std::pair<std::string, std::string>>* errors = nullptr);
    static Filter error_only();

    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

struct Config {
    Filter filter = Filter::error_only();
    bool color = true;
    int fd = 2;  // standard error
};

// Installs the process-wide logger; false when one is already installed.
bool install(Config config);
// Reads NUVREL_LOG and NO_COLOR, reports unparsable entries on standard error
// ("ignoring `{}`: {}") and installs; false when already installed.
bool install_from_env();

// Renders one event line (with the trailing newline); used by emit and tests.
std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool color);

}  // namespace nuvrel_core::log

#define NUVREL_LOG_EVENT(level, target, message, ...)                                            \
    do {                                                                                         \
        static constinit const ::nuvrel_core::log::Callsite nuvrel_log_site_{(target), (level)}; \
        if (nuvrel_log_site_.enabled())                                                          \
            ::nuvrel_core::log::emit(nuvrel_log_site_, (message), {__VA_ARGS__});                \
    } while (0)

#define NUVREL_LOG_TRACE(target, message, ...) \
    NUVREL_LOG_EVENT(::nuvrel_core::log::Level::Trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define NUVREL_LOG_DEBUG(target, message, ...) \
    NUVREL_LOG_EVENT(::nuvrel_core::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define NUVREL_LOG_INFO(target, message, ...) \
    NUVREL_LOG_EVENT(::nuvrel_core::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define NUVREL_LOG_WARN(target, message, ...) \
    NUVREL_LOG_EVENT(::nuvrel_core::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define NUVREL_LOG_ERROR(target, message, ...) \
    NUVREL_LOG_EVENT(::nuvrel_core::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
