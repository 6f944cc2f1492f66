#pragma once
// The application's command table and the typed reading of command arguments.
//
// A command group file (app/src/commands/<group>_commands.cpp) registers its commands:
//
//   void register_session_commands(CommandTable& table) {
//     table.add("close_session", {"sessionId"},
//               [](CommandContext& ctx, std::string session_id) -> Task<CommandResult> {
//                 ...                                   // ctx.state<T>(): managed state
//                 co_return JsonValue();                // null: no result
//               });
//     table.add_ordered("session_write", "sessionId", {"sessionId", "data"},
//                       [](CommandContext& ctx, std::string session_id, Bytes data)
//                           -> Task<CommandResult> { ... });
//     table.add_ordered("session_resize", "sessionId", {"sessionId", "cols", "rows"},
//                       [](CommandContext& ctx, std::string session_id, std::uint32_t cols,
//                          std::uint32_t rows) -> Task<CommandResult> {
//                         auto r = co_await session_resize(...);
//                         if (!r) co_return command_error(std::move(r).error());
//                         co_return JsonValue();
//                       });
//     table.add_direct("get_clipboard_files", {}, [](CommandContext&) -> CommandResult { ... });
//   }
//
// An ordered command runs in its page connection's lane named by the value of one argument
// (framework/call_lanes.hpp): the calls of one connection for one session run one after another
// in the order the page sent them.
//
// The keys list gives, in order, the argument key of each parameter after the context. A
// parameter of type std::optional<T> is optional (a missing key and null both mean absent);
// every other parameter is required. A task body may also be a plain function returning
// CommandResult; it still runs as its own task. Arguments are read before the body runs;
// the first that fails rejects the call with
//   "invalid args `{key}` for command `{name}`: {description}".
// Parameter types are read with the JSON engine's codecs: std::string, bool, the integer
// types (range-checked), double, JsonValue (any JSON, passed through), Bytes (array of
// 0..255), std::vector<T>, std::optional<T> and every type with a json::Record (or other
// schema declaration).
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/call_lanes.hpp"
#include "framework/page_call.hpp"
#include "json/result.hpp"
#include "json/schema.hpp"
#include "runtime/task.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::runtime::Executor;
using nuvrel_core::runtime::Task;
using Bytes = std::vector<std::uint8_t>;

// What a command body returns: its value as JSON (JsonValue() is null), or one error text.
using CommandResult = json::Result<JsonValue, std::string>;
inline CommandResult command_error(std::string text) {
    return json::unexpected(std::move(text));
}
// A result already written as JSON text (for replies whose objects keep their declared
// member order): the page receives the text unchanged.
CommandResult json_text_result(std::string json_text);
// A record, or a list or optional of records, as the reply: written from its declaration,
// members in declaration order and whole doubles with their ".0", as the record model writes
// them. (A JsonValue would sort the members by key.)
template <class T>
CommandResult record_result(const T& value) {
    return json_text_result(json::write(value));
}

// Looks up the framework's managed state for command bodies (defined with App).
std::shared_ptr<void> managed_state(App* app, const std::type_info& type);

class CommandContext {
public:
    CommandContext(App* app, std::string window_label, std::shared_ptr<CallLanes> page = nullptr)
        : app_(app), window_label_(std::move(window_label)), page_(std::move(page)) {}

    // The application object: windows, events to the pages, the packaged context.
    App& app() const { return *app_; }
    bool has_app() const { return app_ != nullptr; }
    // Label of the window whose page made the call.
    const std::string& window_label() const { return window_label_; }
    // The page connection that made the call, known by its ordered lanes (none outside one).
    const std::shared_ptr<CallLanes>& page() const { return page_; }
    // A managed state value (such as AppState), or nullptr when none is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(managed_state(app_, typeid(T)));
    }

private:
    App* app_;
    std::string window_label_;
    std::shared_ptr<CallLanes> page_;
};

// ---- argument conversion ------------------------------------------------------------

// How a parameter is read from its JSON value: by default the JSON engine's codec
// (json/schema.hpp; declare json::Record<T> etc. for a record type). Specialize for a
// conversion of your own.
template <class T>
struct ArgReader {
    static json::Result<T, std::string> read(const JsonValue& v) {
        auto r = json::from_value<T>(v);
        if (!r) return json::unexpected(std::move(r).error().message);
        return std::move(*r);
    }
};

// The rejection texts of argument reading.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

template <class F>
struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct body_traits<R (C::*)(CommandContext&, A...) const> {
    using result = R;
    using params = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct body_traits<R (C::*)(CommandContext&, A...)>
    : body_traits<R (C::*)(CommandContext&, A...) const> {};
template <class R, class... A>
struct body_traits<R (*)(CommandContext&, A...)> {
    using result = R;
    using params = std::tuple<std::decay_t<A>...>;
};

template <class P>
bool read_one(PageCall& call, std::string_view key, std::optional<P>& out, std::string& error) {
    if (call.bytes_payload) {
        error = invalid_args_text(key, call.command, bytes_payload_text(call.command, key));
        return false;
    }
    // A list of byte values the transport read as bytes needs no reading (nor its checks).
    if constexpr (std::is_same_v<P, Bytes> || std::is_same_v<P, std::optional<Bytes>>) {
        if (auto bytes = call.args.take_bytes(key)) {
            out.emplace(std::move(*bytes));
            return true;
        }
    }
    const JsonValue* v = call.args.get(key);
    if (!v) {
        if constexpr (is_optional<P>::value) {
            out.emplace();
            return true;
        } else {
            error = invalid_args_text(key, call.command, missing_key_text(call.command, key));
            return false;
        }
    }
    auto r = ArgReader<P>::read(*v);
    if (!r) {
        error = invalid_args_text(key, call.command, r.error());
        return false;
    }
    out.emplace(std::move(*r));
    return true;
}

template <class... P, std::size_t... I>
std::optional<std::tuple<P...>> read_all(PageCall& call, const std::vector<std::string>& keys,
                                         std::string& error, std::index_sequence<I...>) {
    std::tuple<std::optional<P>...> slots;
    // Left to right; stops at the first failure.
    bool ok = (read_one<P>(call, keys[I], std::get<I>(slots), error) && ...);
    if (!ok) return std::nullopt;
    return std::tuple<P...>(std::move(*std::get<I>(slots))...);
}

template <class Tuple>
struct reader;
template <class... P>
struct reader<std::tuple<P...>> {
    static constexpr std::size_t count = sizeof...(P);
    static std::optional<std::tuple<P...>> read(PageCall& call,
                                                const std::vector<std::string>& keys,
                                                std::string& error) {
        return read_all<P...>(call, keys, error, std::index_sequence_for<P...>{});
    }
};

// Answers the call with the body's result.
void finish(PageCall& call, CommandResult result);

}  // namespace detail

class CommandTable {
public:
    enum class RunMode { task, direct };

    // Registers a command that runs as its own task on the runtime. Throws std::logic_error
    // for a name that is not 11 to 26 lower-case letters and underscores, a duplicate name, or
    // a keys list that does not match the body's parameters.
    template <class Body>
    void add(std::string_view name, std::initializer_list<const char*> keys, Body body) {
        auto k = checked_keys(name, keys,
                              detail::reader<typename detail::body_traits<Body>::params>::count);
        add_entry(name, RunMode::task, make_task_starter(std::move(body), std::move(k)));
    }

    // Registers a task command whose calls of one page connection with the same value of
    // argument `lane_key` run in the order they were dispatched. A call without lanes (not from
    // a page connection) or without a string at `lane_key` runs as a plain task.
    template <class Body>
    void add_ordered(std::string_view name, std::string_view lane_key,
                     std::initializer_list<const char*> keys, Body body) {
        auto k = checked_keys(name, keys,
                              detail::reader<typename detail::body_traits<Body>::params>::count);
        auto plain = make_task_starter(std::move(body), std::move(k));
        add_entry(name, RunMode::task,
                  [plain, lane = std::string(lane_key)](PageCall&& call, const Executor& executor) {
                      start_in_lane(plain, lane, std::move(call), executor);
                  });
    }

    // Registers a command that runs on the thread that delivered the call, before dispatch returns.
    template <class Body>
    void add_direct(std::string_view name, std::initializer_list<const char*> keys, Body body) {
        using traits = detail::body_traits<Body>;
        static_assert(std::is_same_v<typename traits::result, CommandResult>,
                      "a direct command body returns CommandResult");
        auto k = checked_keys(name, keys, detail::reader<typename traits::params>::count);
        add_entry(name, RunMode::direct,
                  [body = std::move(body), k = std::move(k)](PageCall&& call, const Executor&) {
                      std::string error;
                      auto args = detail::reader<typename traits::params>::read(call, *k, error);
                      if (!args) {
                          call.reply.reject(std::move(error));
                          return;
                      }
                      CommandContext ctx(call.app, call.window_label, call.lanes);
                      CommandResult result =
                          std::apply([&](auto&&... p) { return body(ctx, std::move(p)...); },
                                     std::move(*args));
                      detail::finish(call, std::move(result));
                  });
    }

    // The dispatcher: true when the name is in the table (the command has been started; a
    // direct command has also finished). Moves from `call` only when it returns true.
    bool dispatch(PageCall& call, const Executor& executor) const;

    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::optional<RunMode> run_mode(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return entries_.size(); }

    static constexpr std::size_t kMinNameLength = 11;
    static constexpr std::size_t kMaxNameLength = 26;

private:
    using Keys = std::shared_ptr<const std::vector<std::string>>;
    using Starter = std::function<void(PageCall&&, const Executor&)>;
    struct Entry {
        std::string name;
        RunMode mode;
        Starter start;
    };

    template <class Body>
    static Starter make_task_starter(Body body, Keys keys) {
        using traits = detail::body_traits<Body>;
        using R = typename traits::result;
        static_assert(std::is_same_v<R, CommandResult> || std::is_same_v<R, Task<CommandResult>>,
                      "a command body returns CommandResult or Task<CommandResult>");
        auto shared = std::make_shared<Body>(std::move(body));
        return [shared, keys](PageCall&& call, const Executor& executor) {
            boost::asio::co_spawn(executor, run_task<Body>(std::move(call), shared, keys),
                                  boost::asio::detached);
        };
    }

    template <class Body>
    static Task<void> run_task(PageCall call, std::shared_ptr<Body> body, Keys keys) {
        using traits = detail::body_traits<Body>;
        try {
            std::string error;
            auto args = detail::reader<typename traits::params>::read(call, *keys, error);
            if (!args) {
                call.reply.reject(std::move(error));
                co_return;
            }
            CommandContext ctx(call.app, call.window_label, call.lanes);
            CommandResult result = co_await std::apply(
                [&](auto&&... p) -> Task<CommandResult> {
                    if constexpr (detail::is_task<typename traits::result>::value) {
                        return (*body)(ctx, std::move(p)...);
                    } else {
                        return ready((*body)(ctx, std::move(p)...));
                    }
                },
                std::move(*args));
            detail::finish(call, std::move(result));
        } catch (const std::exception& e) {
            call.reply.reject(e.what());
        }
    }

    static Task<CommandResult> ready(CommandResult r) { co_return r; }
    static void start_in_lane(const Starter& plain, const std::string& lane_key, PageCall&& call,
                              const Executor& executor);

    static Keys checked_keys(std::string_view name, std::initializer_list<const char*> keys,
                             std::size_t params);
    void add_entry(std::string_view name, RunMode mode, Starter start);
    const Entry* find(std::string_view name) const;

    std::vector<std::unique_ptr<Entry>> entries_;  // sorted by (length, name)
};

}  // namespace nuvrel_app_lib
