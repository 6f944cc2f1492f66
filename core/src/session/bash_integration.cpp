/*
 * Keeps the rc file on disk equal to kBashIntegrationRc and gives its path. A matching file is
 * left untouched; otherwise the text goes to a temporary file, is synced, then renamed over the
 * old one. If one of these steps fails, the caller gets nullopt.
 */
#include "session/bash_integration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "model/paths.hpp"
#include "model/store.hpp"

namespace nuvrel_core::session {

namespace fs = std::filesystem;

fs::path bash_integration_rc_path() {
    return model::config_dir() / "shell" / "bash-integration.bash";
}

namespace {

// An unreadable file counts as different, so the caller goes on to rewrite it.
bool holds_text(const fs::path& path, std::string_view text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return have == text;
}

bool write_whole(const fs::path& path, std::string_view text) {
    // O_TRUNC drops leftovers under a reused name; O_NOFOLLOW refuses a symlink there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        // A write may take fewer bytes than asked; the next pass continues from here.
        done += static_cast<std::size_t>(n);
    }
    // The result is held so that close runs even after a failed fsync.
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::optional<fs::path> ensure_bash_integration_rc() {
    const fs::path path = bash_integration_rc_path();
    if (holds_text(path, kBashIntegrationRc)) return path;
    // The configuration directory is private whichever of its files is written first.
    if (!model::create_private_dirs(path.parent_path())) return std::nullopt;
    std::error_code ec;
    // Two shells starting at once each write their own file; either rename leaves it whole.
    fs::path temp = path;
    // Staying in the target's directory keeps the rename within one filesystem.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid());
    if (!write_whole(temp, kBashIntegrationRc)) {
        fs::remove(temp, ec);
        return std::nullopt;
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::nullopt;
    }
    return path;
}

}  // namespace nuvrel_core::session
