#pragma once
// Which framework commands ("plugin:<module>|<command>") the pages may call, and in which
// windows. The application's own commands are outside this table and open to every window.
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel_app_lib {

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;   // label patterns; '*' matches any text
    bool local_pages_only = true;       // only pages served from the embedded files
    std::vector<std::string> commands;  // full names, "plugin:window|minimize"
};

class PermissionTable {
public:
    PermissionTable() = default;
    explicit PermissionTable(std::vector<Capability> capabilities)
        : capabilities_(std::move(capabilities)) {}

    // The packaged table: one capability for "main" and "mini-*".
    static PermissionTable packaged();

    bool allows(std::string_view command, std::string_view window_label, bool local_page) const;
    const std::vector<Capability>& capabilities() const { return capabilities_; }

private:
    std::vector<Capability> capabilities_;
};

bool label_matches(std::string_view pattern, std::string_view label);

// The refusal every page sees for a framework command it may not call.
std::string permission_refusal(std::string_view command, std::string_view window_label);

}  // namespace nuvrel_app_lib
