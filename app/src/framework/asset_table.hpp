#pragma once
// Lookup of the embedded page files by request path, with the fallback chain that makes
// every unknown path serve the main page.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/embedded_assets.hpp"

namespace nuvrel_app_lib {

struct ServedAsset {
    std::string path;  // the table entry that answered (after fallbacks)
    std::string_view content_type;
    std::shared_ptr<const std::string> bytes;  // decompressed
    bool is_page() const { return content_type == "text/html"; }
};

class AssetTable {
public:
    explicit AssetTable(const EmbeddedAssets& assets);
    ~AssetTable();
    AssetTable(const AssetTable&) = delete;
    AssetTable& operator=(const AssetTable&) = delete;

    // Exact path, then path + ".html", path + "/index.html", then "/index.html". The origin's
    // root and "" mean "/index.html"; a path without a leading "/" gets one. Empty only when
    // the table has no "/index.html" or an entry fails to decompress.
    std::optional<ServedAsset> lookup(std::string_view path) const;

    // The entry under exactly this path (no fallbacks).
    std::optional<ServedAsset> find_exact(std::string_view path) const;

    const EmbeddedAssets& assets() const { return assets_; }

private:
    struct Cache;
    const EmbeddedAssets& assets_;
    std::unique_ptr<Cache> cache_;
};

// Decompresses one Brotli stream; empty on a corrupt stream or a size other than expected.
std::optional<std::string> brotli_decompress(std::string_view compressed,
                                             std::size_t expected_size);

}  // namespace nuvrel_app_lib
