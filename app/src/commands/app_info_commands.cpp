// Application information and the open-source notice: constants, no state.
#include "commands/app_info_commands.hpp"

#include "framework/app_context.hpp"
// The rows of both tables, written by the build from what the program links and the page bundles.
#include "third_party_notice.inc"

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
    "|---------|---------|-----|\r\n" NUVREL_NATIVE_NOTICE_ROWS
    "\r\n"
    "## Web Frontend\r\n"
    "\r\n"
    "| Library | License | URL |\r\n"
    "|---------|---------|-----|\r\n" NUVREL_PAGE_NOTICE_ROWS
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
    return JsonValue::object({{"version", JsonValue(nuvrel_core::kProgramVersion)}});
}

void register_app_info_commands(CommandTable& table) {
    table.add("get_app_info", {}, [](CommandContext&) -> CommandResult { return app_info(); });
    table.add("get_third_party_licenses", {},
              [](CommandContext&) -> CommandResult { return JsonValue(third_party_licenses()); });
}

}  // namespace nuvrel_app_lib
