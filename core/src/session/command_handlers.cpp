/*
 * Answers a command in place by probing, at compile time, whether the alternative it holds has a
 * reply or started member.
 */
#include "session/command_handlers.hpp"

namespace nuvrel_core::session {

void refuse(SessionCommand& command, std::string_view text) {
    std::visit(
        [&](auto& c) {
            // A command with both members gets the text through reply alone.
            if constexpr (requires { c.reply; }) {
                c.reply.send(json::unexpected(std::string(text)));
            } else if constexpr (requires { c.started; }) {
                c.started.send(json::unexpected(std::string(text)));
            }
        },
        command);
}

void acknowledge(SessionCommand& command) {
    std::visit(
        [](auto& c) {
            if constexpr (requires { c.started; }) c.started.send({});
        },
        command);
}

}  // namespace nuvrel_core::session
