#pragma once
// The questions a server asks after the password (a one-time code), put to the page while the
// connection waits: "session:auth_prompt" carries one round of them, answer_auth_prompt brings
// the answers (or a cancel) back, and "session:auth_prompt_done" tells the page the round is
// over however it ended. The answers go to the server only; nothing logs or keeps them.
//
//   settings.ask = [emitter, id](const ssh::AuthPrompt& p) {
//       return AuthPrompts::shared().ask(*emitter, id, p);
//   };
//   AuthPrompts::shared().answer(prompt_id, answers);   // from the page's command

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/page_emitter.hpp"
#include "ssh/auth_prompt.hpp"

namespace nuvrel_app_lib {

// How long a connection waits for the user before it gives the login up.
inline constexpr std::chrono::minutes kAuthPromptLimit{3};

class AuthPrompts {
public:
    using Answers = std::optional<std::vector<std::string>>;

    static AuthPrompts& shared();

    // Shows the round to the page and waits (on the caller's thread) for its answers: none
    // when the user cancels or `limit` passes first.
    Answers ask(nuvrel_core::bus::PageEmitter& emitter, const std::string& session_id,
                const nuvrel_core::ssh::AuthPrompt& prompt,
                std::chrono::milliseconds limit = kAuthPromptLimit);
    // False when no round waits under that id (answered, given up, or never asked).
    bool answer(const std::string& prompt_id, Answers answers);

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    // A waiting round's id and, once given, its answers.
    std::map<std::string, std::optional<Answers>> waiting_;
};

}  // namespace nuvrel_app_lib
