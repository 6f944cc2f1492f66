#include "framework/command_table.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "json/writer.hpp"
#include "runtime/oneshot.hpp"

namespace nuvrel_app_lib {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += description;
    return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

namespace {

// A JSON-text result travels through CommandResult as a one-member object under a key that
// no JSON text can hold (a lone 0xFF byte is not UTF-8, which every reader refuses), so a value
// from a page or a server passed through as a result can never pose as written text.
constexpr std::string_view kJsonTextKey = "\xFFjson-text";

std::optional<std::string> take_json_text(JsonValue& value) {
    const auto* object = value.as_object();
    if (!object || object->size() != 1) return std::nullopt;
    auto it = object->find(kJsonTextKey);
    if (it == object->end() || !it->second.is_string()) return std::nullopt;
    return *it->second.as_string();
}

}  // namespace

CommandResult json_text_result(std::string json_text) {
    return JsonValue::object({{std::string(kJsonTextKey), JsonValue(std::move(json_text))}});
}

void Reply::write_value(std::string& out) const {
    if (json_text_)
        out += *json_text_;
    else
        json::write_value(out, value_);
}

namespace detail {

// g++ 12 reports a false maybe-uninitialized when a JsonValue is moved out of the result's
// variant; the value is always initialized here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void finish(PageCall& call, CommandResult result) {
    if (result) {
        if (auto text = take_json_text(*result)) return call.reply.resolve_text(std::move(*text));
        call.reply.resolve(std::move(*result));
    } else {
        call.reply.reject(std::move(result).error());
    }
}
#pragma GCC diagnostic pop

}  // namespace detail

namespace {

bool valid_name(std::string_view name) {
    if (name.size() < CommandTable::kMinNameLength || name.size() > CommandTable::kMaxNameLength)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

CommandTable::Keys CommandTable::checked_keys(std::string_view name,
                                              std::initializer_list<const char*> keys,
                                              std::size_t params) {
    if (keys.size() != params) {
        throw std::logic_error("command " + std::string(name) + ": " + std::to_string(keys.size()) +
                               " keys for " + std::to_string(params) + " parameters");
    }
    return std::make_shared<const std::vector<std::string>>(keys.begin(), keys.end());
}

void CommandTable::add_entry(std::string_view name, RunMode mode, Starter start) {
    if (!valid_name(name))
        throw std::logic_error("invalid command name `" + std::string(name) + "`");
    if (find(name)) throw std::logic_error("command `" + std::string(name) + "` registered twice");
    auto entry = std::make_unique<Entry>(Entry{std::string(name), mode, std::move(start)});
    auto pos =
        std::lower_bound(entries_.begin(), entries_.end(), entry, [](const auto& a, const auto& b) {
            if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
            return a->name < b->name;
        });
    entries_.insert(pos, std::move(entry));
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    const std::size_t n = name.size();
    if (n < kMinNameLength || n > kMaxNameLength) return nullptr;
    // Entries are grouped by length; compare bytes only within the name's own length.
    auto first =
        std::lower_bound(entries_.begin(), entries_.end(), n,
                         [](const auto& e, std::size_t len) { return e->name.size() < len; });
    for (auto it = first; it != entries_.end() && (*it)->name.size() == n; ++it) {
        if (std::memcmp((*it)->name.data(), name.data(), n) == 0) return it->get();
    }
    return nullptr;
}

bool CommandTable::dispatch(PageCall& call, const Executor& executor) const {
    const Entry* entry = find(call.command);
    if (!entry) return false;
    entry->start(std::move(call), executor);
    return true;
}

namespace {

std::string lane_full_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " refused: too many calls waiting for " +
           std::string(key);
}

}  // namespace

void CommandTable::start_in_lane(const Starter& plain, const std::string& lane_key, PageCall&& call,
                                 const Executor& executor) {
    const JsonValue* value = call.lanes ? call.args.get(lane_key) : nullptr;
    if (!value || !value->is_string()) {
        plain(std::move(call), executor);
        return;
    }
    auto lanes = call.lanes;
    const std::string key = *value->as_string();
    // What a queued call costs a lane: one, plus the values of its array arguments.
    const std::size_t weight = 1 + call.args.array_elements();
    auto held = std::make_shared<PageCall>(std::move(call));
    // The job starts the call as its own task and waits for its reply before the lane goes on.
    auto job = [plain, held, executor]() -> Task<void> {
        auto [done_tx, done_rx] = nuvrel_core::runtime::OneShot<bool>::create();
        auto done = std::make_shared<decltype(done_tx)>(std::move(done_tx));
        Responder original = std::move(held->reply);
        auto reply = std::make_shared<Responder>(std::move(original));
        held->reply = Responder([reply, done](Reply r) {
            reply->answer(std::move(r));
            done->send(true);
        });
        plain(std::move(*held), executor);
        (void)co_await done_rx.receive();
    };
    if (!lanes->enqueue(key, weight, std::move(job), executor)) {
        held->reply.reject(lane_full_text(held->command, lane_key));
    }
}

std::optional<CommandTable::RunMode> CommandTable::run_mode(std::string_view name) const {
    if (const Entry* e = find(name)) return e->mode;
    return std::nullopt;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
        out.push_back(e->name);
    return out;
}

}  // namespace nuvrel_app_lib
