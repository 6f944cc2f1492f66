/*
 * Turns a server's login questions into a page event and blocks the asking thread until answers
 * arrive or time runs out. Each round is an entry in waiting_ under a fresh id: ask adds it,
 * answer fills it from another thread, and ask removes it. The mutex guards the map, and one
 * condition variable serves all rounds.
 */
#include "commands/auth_prompts.hpp"

#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;

namespace {

std::string prompt_payload(const std::string& prompt_id, const std::string& session_id,
                           const nuvrel_core::ssh::AuthPrompt& prompt) {
    json::JsonValue lines = json::JsonValue::array();
    for (const auto& line : prompt.prompts)
        lines.push_back(json::JsonValue::object({{"echo", line.echo}, {"text", line.text}}));
    return json::to_string(json::JsonValue::object({{"instruction", prompt.instruction},
                                                    {"name", prompt.name},
                                                    {"prompt_id", prompt_id},
                                                    {"prompts", std::move(lines)},
                                                    {"session_id", session_id}}));
}

}  // namespace

AuthPrompts& AuthPrompts::shared() {
    static AuthPrompts prompts;
    return prompts;
}

AuthPrompts::Answers AuthPrompts::ask(nuvrel_core::bus::PageEmitter& emitter,
                                      const std::string& session_id,
                                      const nuvrel_core::ssh::AuthPrompt& prompt,
                                      std::chrono::milliseconds limit) {
    const std::string prompt_id = nuvrel_core::runtime::new_uuid_v4();
    {
        std::lock_guard lock(mutex_);
        // Entered before the event goes out, since an answer could come back at once and would
        // find no round otherwise. The outer optional is empty while nobody has answered; a cancel
        // fills it with an empty inner one.
        waiting_.emplace(prompt_id, std::nullopt);
    }
    emitter.emit("session:auth_prompt", prompt_payload(prompt_id, session_id, prompt));
    Answers answers;
    {
        std::unique_lock lock(mutex_);
        // The test looks at this round's own entry, so a wake-up meant for another round, or a
        // spurious one, goes back to waiting.
        answered_.wait_for(lock, limit, [&] { return waiting_.at(prompt_id).has_value(); });
        auto it = waiting_.find(prompt_id);
        // After a timeout the outer optional is still empty and answers stays none, the same
        // result as a cancel.
        if (it->second) answers = std::move(*it->second);
        waiting_.erase(it);
    }
    emitter.emit("session:auth_prompt_done",
                 json::to_string(json::JsonValue::object(
                     {{"prompt_id", prompt_id}, {"session_id", session_id}})));
    return answers;
}

bool AuthPrompts::answer(const std::string& prompt_id, Answers answers) {
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(prompt_id);
        // The first answer wins: a second one for the same id is refused even if ask has not woken
        // yet.
        if (it == waiting_.end() || it->second) return false;
        it->second = std::move(answers);
    }
    // All waiters are woken because several rounds share the variable, and waking just one might
    // reach the wrong round.
    answered_.notify_all();
    return true;
}

}  // namespace nuvrel_app_lib
