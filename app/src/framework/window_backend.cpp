#include "framework/window_backend.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "json/writer.hpp"

namespace nuvrel_app_lib {

namespace {

std::filesystem::path home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    char buffer[16384];
    passwd entry{};
    passwd* pw = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &pw) == 0 && pw && pw->pw_dir &&
        *pw->pw_dir)
        return pw->pw_dir;
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

}  // namespace

void WindowBackend::emit_output_to_all_pages(std::string_view session_id,
                                             std::span<const std::uint8_t> bytes) {
    std::string payload;
    payload.reserve(bytes.size() * 4 + session_id.size() + 32);
    payload += "{\"data\":";
    nuvrel_core::json::write_byte_array(payload, bytes);
    payload += ",\"session_id\":";
    nuvrel_core::json::write_string(payload, session_id);
    payload += '}';
    (void)emit_to_all_pages("session:output", payload);
}

WindowResult<std::filesystem::path> app_data_directory(std::string_view identifier) {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        base = home_directory();
        if (base.empty()) return json::unexpected(std::string("no home directory"));
        base /= ".local/share";
    }
    return base / std::string(identifier);
}

WindowResult<std::filesystem::path> WindowBackend::data_directory(std::string_view identifier) {
    return app_data_directory(identifier);
}

}  // namespace nuvrel_app_lib
