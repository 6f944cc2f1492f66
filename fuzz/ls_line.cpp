// Any line: the long-listing reader either finds no entry or one whose name is a non-empty
// piece of the line and whose permissions have no trailing marks; a whole listing comes out
// in listing order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/dir_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto entry = nuvrel_core::model::parse_ls_line(text)) {
        if (entry->name.empty() || text.find(entry->name) == std::string_view::npos) std::abort();
        if (entry->is_dir && entry->is_symlink) std::abort();
        const auto& p = entry->permissions;
        if (!p.empty() && (p.back() == '@' || p.back() == '+' || p.back() == '.')) std::abort();
        if (entry->symlink_target && !entry->is_symlink) std::abort();
    }
    auto entries = nuvrel_core::model::parse_ls_listing(text);
    if (!std::is_sorted(entries.begin(), entries.end(), nuvrel_core::model::dir_entry_is_less))
        std::abort();
    for (const auto& e : entries)
        if (e.name == "." || e.name == "..") std::abort();
    return 0;
}
