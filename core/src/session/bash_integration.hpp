// bash reads the user's rc files after our environment is in place, and those files often set
// PROMPT_COMMAND themselves, which would drop the working-directory report. So a local bash
// starts with an rc file of ours: it sources ~/.bashrc as bash would, then adds the report.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace nuvrel_core::session {

// The rc file's text. The report keeps `$?` for the prompt, and is added only when the user's
// files did not keep the one from the environment, so each prompt reports once.
inline constexpr std::string_view kBashIntegrationRc =
    R"rc(# Start-up file of Nuvrel's local terminals: the usual ~/.bashrc, then the report of the
# working directory (OSC 7) before every prompt, whatever the rc file did to PROMPT_COMMAND.
if [ -r ~/.bashrc ]; then . ~/.bashrc; fi
__nuvrel_report_cwd() {
    local status=$?
    printf '\033]7;file://%s%s\033\\' "$HOSTNAME" "$PWD"
    return $status
}
case "${PROMPT_COMMAND[*]-}" in
*']7;file://'* | *__nuvrel_report_cwd*) ;;
*)
    if [[ -n ${PROMPT_COMMAND+set} && ${PROMPT_COMMAND@a} == *a* ]]; then
        PROMPT_COMMAND+=(__nuvrel_report_cwd)
    else
        PROMPT_COMMAND="${PROMPT_COMMAND:+$PROMPT_COMMAND$'\n'}__nuvrel_report_cwd"
    fi
    ;;
esac
)rc";

// Where the rc file lives: under the configuration directory.
std::filesystem::path bash_integration_rc_path();

// Writes the rc file when it is missing or differs (whole, then renamed into place) and gives
// its path; none when it cannot be written, and bash then starts with its own rc files only.
std::optional<std::filesystem::path> ensure_bash_integration_rc();

}  // namespace nuvrel_core::session
