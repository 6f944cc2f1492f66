/*
 * Serves embedded files by path, decompressing an entry on first use and keeping the result for
 * later requests. lookup() normalises the path and tries candidates through find_exact(), which
 * consults the path index, then the decoded bytes, and only then runs Brotli. The table refers to
 * the embedded data without copying it, so that data must outlive the table.
 */
#include "framework/asset_table.hpp"

#include <brotli/decode.h>

#include <mutex>
#include <unordered_map>

namespace nuvrel_app_lib {

std::optional<std::string> brotli_decompress(std::string_view compressed,
                                             std::size_t expected_size) {
    // One spare byte lets a stream longer than announced fail instead of being cut short.
    std::string probe(expected_size + 1, '\0');
    // Holds the buffer's room going in and the bytes written coming out. With 10 expected the
    // buffer has 11: an 11-byte result fails the size test, a longer one fails in the decoder.
    size_t out_size = probe.size();
    auto rc = BrotliDecoderDecompress(compressed.size(),
                                      reinterpret_cast<const uint8_t*>(compressed.data()),
                                      &out_size, reinterpret_cast<uint8_t*>(probe.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
    probe.resize(out_size);
    return probe;
}

struct AssetTable::Cache {
    std::mutex mutex;
    // Filled in the constructor and only read afterwards, so lookups use it without the mutex.
    std::unordered_map<std::string_view, const EmbeddedAsset*> by_path;
    std::unordered_map<const EmbeddedAsset*, std::shared_ptr<const std::string>> decoded;
};

AssetTable::AssetTable(const EmbeddedAssets& assets)
    : assets_(assets), cache_(std::make_unique<Cache>()) {
    for (const auto& a : assets_.assets)
        cache_->by_path.emplace(a.path, &a);
}

AssetTable::~AssetTable() = default;

std::optional<ServedAsset> AssetTable::find_exact(std::string_view path) const {
    auto it = cache_->by_path.find(path);
    if (it == cache_->by_path.end()) return std::nullopt;
    const EmbeddedAsset* entry = it->second;
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(cache_->mutex);
        auto d = cache_->decoded.find(entry);
        if (d != cache_->decoded.end()) bytes = d->second;
    }
    if (!bytes) {
        // Runs outside the lock, so two threads may decode one entry at once; emplace then keeps
        // the first result, and both callers return equal bytes.
        auto decoded = brotli_decompress(entry->brotli, entry->size);
        if (!decoded) return std::nullopt;
        bytes = std::make_shared<const std::string>(std::move(*decoded));
        std::lock_guard lock(cache_->mutex);
        cache_->decoded.emplace(entry, bytes);
    }
    return ServedAsset{std::string(entry->path), entry->content_type, std::move(bytes)};
}

std::optional<ServedAsset> AssetTable::lookup(std::string_view raw) const {
    std::string path(raw);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    if (path == "/") path = "/index.html";
    if (auto a = find_exact(path)) return a;
    if (auto a = find_exact(path + ".html")) return a;
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (auto a = find_exact(dir + "/index.html")) return a;
    return find_exact("/index.html");
}

}  // namespace nuvrel_app_lib
