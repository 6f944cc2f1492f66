// The questions a server asks by keyboard-interactive after the password (a one-time code, a
// second factor), put to the user. The answers go to the server only: nothing keeps them.
//
//   settings.ask = [](const AuthPrompt& p) -> std::optional<std::vector<std::string>> {
//       ...show p.prompts, wait for the user...
//       return answers;          // one for each prompt; nullopt when the user cancels
//   };
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nuvrel_core::ssh {

struct AuthPromptLine {
    std::string text;   // "Verification code: "
    bool echo = false;  // false: the answer is shown masked
};

struct AuthPrompt {
    std::string name;
    std::string instruction;
    std::vector<AuthPromptLine> prompts;
};

// Called on the connection's thread, which waits for it: the answers in prompt order, or none
// when the user cancels or does not answer in time.
using AskUser = std::function<std::optional<std::vector<std::string>>(const AuthPrompt&)>;

}  // namespace nuvrel_core::ssh
