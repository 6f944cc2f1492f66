#pragma once
#include <string_view>

#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// {"version": kProgramVersion}
JsonValue app_info();
// The open-source notice (Markdown, CR LF line ends).
std::string_view third_party_licenses();

void register_app_info_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
