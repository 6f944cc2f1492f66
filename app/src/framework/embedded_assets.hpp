#pragma once
// The page build output as compiled into the program (generated at build time by
// app/tools/embed_assets from ui/dist).
#include <cstddef>
#include <span>
#include <string_view>

namespace nuvrel_app_lib {

struct EmbeddedAsset {
    std::string_view path;          // "/index.html", forward slashes, leading "/"
    std::string_view content_type;  // "text/html", "text/javascript", ...
    std::string_view brotli;        // the file's bytes as one Brotli stream
    std::size_t size;               // decompressed size in bytes
};

// Hashes ("'sha256-...'") of one page's inline scripts and styles.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
    std::span<const EmbeddedAsset> assets;
    // Script files in the order main page script, mini-window page script, shared module.
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_hashes;
};

// Defined by the generated source (target nuvrel_app_assets).
const EmbeddedAssets& embedded_assets();

}  // namespace nuvrel_app_lib
