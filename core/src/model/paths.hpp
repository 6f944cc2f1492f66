#pragma once
// The user's home and the configuration directory, one rule for every file of
// the system: HOME when set and not empty, else the passwd entry's home
// directory, else the current directory. Header-only so that any module can
// call it without linking the app module.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace nuvrel_core::model {

inline std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::filesystem::path(".");
}

// `.nuvrel` under the home directory. Nothing is created here; the stores
// create the directory when they first save.
inline std::filesystem::path config_dir() {
    return home_dir() / ".nuvrel";
}

}  // namespace nuvrel_core::model
