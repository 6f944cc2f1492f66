// Application information and the open-source notice: constants, no state.
#include "commands/app_info_commands.hpp"

#include "framework/app_context.hpp"

namespace nuvrel_app_lib {

namespace {

// Every line ends with CR LF, the last one included.
constexpr std::string_view kThirdPartyLicenses =
    "# Third-Party Licenses\r\n"
    "\r\n"
    "Nuvrel은 다음 오픈소스 라이브러리를 사용합니다.\r\n"
    "\r\n"
    "## Native Core (C++)\r\n"
    "\r\n"
    "| Library | License | URL |\r\n"
    "|---------|---------|-----|\r\n"
    "| Boost (Asio, Beast) | BSL-1.0 | https://github.com/boostorg/boost |\r\n"
    "| {fmt} | MIT | https://github.com/fmtlib/fmt |\r\n"
    "| OpenSSL | Apache-2.0 | https://github.com/openssl/openssl |\r\n"
    "| libssh | LGPL-2.1-or-later | https://git.libssh.org/projects/libssh.git |\r\n"
    "| libcurl | curl | https://github.com/curl/curl |\r\n"
    "| RE2 | BSD-3-Clause | https://github.com/google/re2 |\r\n"
    "| libsodium | ISC | https://github.com/jedisct1/libsodium |\r\n"
    "| Brotli | MIT | https://github.com/google/brotli |\r\n"
    "| libsecret | LGPL-2.1-or-later | https://gitlab.gnome.org/GNOME/libsecret |\r\n"
    "| GTK | LGPL-2.1-or-later | https://gitlab.gnome.org/GNOME/gtk |\r\n"
    "| WebKitGTK | LGPL-2.1-or-later/BSD-2-Clause | https://github.com/WebKit/WebKit |\r\n"
    "| libX11 | MIT | https://gitlab.freedesktop.org/xorg/lib/libx11 |\r\n"
    "| libxcb | MIT | https://gitlab.freedesktop.org/xorg/lib/libxcb |\r\n"
    "| libpng | libpng-2.0 | https://github.com/pnggroup/libpng |\r\n"
    "\r\n"
    "## Web Frontend\r\n"
    "\r\n"
    "| Library | License | URL |\r\n"
    "|---------|---------|-----|\r\n"
    "| React | MIT | https://github.com/facebook/react |\r\n"
    "| React DOM | MIT | https://github.com/facebook/react |\r\n"
    "| xterm.js | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| @xterm/addon-fit | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| @xterm/addon-search | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| @xterm/addon-serialize | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| @xterm/addon-unicode11 | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| @xterm/addon-webgl | MIT | https://github.com/xtermjs/xterm.js |\r\n"
    "| Lucide | ISC | https://github.com/lucide-icons/lucide |\r\n"
    "| Tailwind CSS | MIT | https://github.com/tailwindlabs/tailwindcss |\r\n"
    "\r\n"
    "---\r\n"
    "\r\n"
    "이 파일은 직접 의존성의 라이선스를 나열합니다.\r\n"
    "전이(transitive) 의존성의 라이선스는 각 라이브러리의 저장소에서 확인할 수 있습니다.\r\n";

}  // namespace

std::string_view third_party_licenses() {
    return kThirdPartyLicenses;
}

JsonValue app_info() {
    return JsonValue::object({{"version", JsonValue(kAppVersion)}});
}

void register_app_info_commands(CommandTable& table) {
    table.add("get_app_info", {}, [](CommandContext&) -> CommandResult { return app_info(); });
    table.add("get_third_party_licenses", {},
              [](CommandContext&) -> CommandResult { return JsonValue(third_party_licenses()); });
}

}  // namespace nuvrel_app_lib
