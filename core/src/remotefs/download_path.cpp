/*
 * Turns the path a caller asks for into the absolute path a download is written to. The folder
 * comes from the user's user-dirs.dirs, with ~/Downloads as the fallback, and nothing is cached,
 * so an edit to that file counts from the next call. A prefixed path is first reduced to a single
 * name inside that folder; the refusals then run on the finished text, whichever way it was built.
 */
#include "remotefs/download_path.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <fstream>

#include "model/paths.hpp"
#include "remotefs/local_files.hpp"

namespace nuvrel_core::remotefs {

namespace {

std::filesystem::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    return model::home_dir() / ".config";
}

// The value of XDG_DOWNLOAD_DIR="..." with a leading $HOME expanded; empty when the line is
// missing or names no absolute folder.
std::filesystem::path xdg_download_dir() {
    std::ifstream in(config_home() / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(in, line)) {
        std::string_view l = line;
        if (!l.starts_with(kKey) || !l.ends_with('"')) continue;
        // Cuts out what stands between the quotes: the key is 18 characters with its opening
        // quote, and the extra 1 drops the closing one.
        std::string_view value = l.substr(kKey.size(), l.size() - kKey.size() - 1);
        if (value.starts_with("$HOME")) {
            auto rest = value.substr(5);
            // "$HOMEWORK/dl" merely begins with the same letters, so the line is skipped and the
            // search goes on.
            if (!rest.empty() && rest.front() != '/') continue;
            if (rest.size() <= 1) return model::home_dir();
            // The slash after $HOME has to go: joining an absolute path would replace the home
            // folder instead of extending it.
            return model::home_dir() / std::filesystem::path(std::string(rest.substr(1)));
        }
        if (value.starts_with('/')) return std::filesystem::path(std::string(value));
    }
    return {};
}

}  // namespace

std::filesystem::path download_folder() {
    auto dir = xdg_download_dir();
    if (!dir.empty()) return dir;
    return model::home_dir() / "Downloads";
}

void ensure_download_folder() {
    std::error_code ignored;
    std::filesystem::create_directories(download_folder(), ignored);
}

json::Result<std::string, std::string> resolve_download_path(std::string_view local_path) {
    std::string resolved(local_path);
    if (local_path.starts_with(kDownloadsPrefix)) {
        std::string_view rest = local_path;
        while (rest.starts_with(kDownloadsPrefix))
            rest.remove_prefix(kDownloadsPrefix.size());
        auto cut = rest.find_last_of("/\\");
        if (cut != std::string_view::npos) rest.remove_prefix(cut + 1);
        resolved = display_path(download_folder() / std::filesystem::path(std::string(rest)));
        if (rest.empty() && !resolved.ends_with('/')) resolved += '/';
    }
    // Still needed after the cut above: "__DOWNLOADS__/.." holds no further separator, so ".."
    // survives as the name and is caught here.
    if (resolved.find("..") != std::string::npos)
        return json::unexpected(
            std::string("잘못된 다운로드 경로입니다: 상위 디렉토리 참조(..)는 허용되지 않습니다"));
    if (!resolved.starts_with('/'))
        return json::unexpected(fmt::format("다운로드 경로는 절대 경로여야 합니다: {}", resolved));
    return resolved;
}

}  // namespace nuvrel_core::remotefs
