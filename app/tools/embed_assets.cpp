// Build-time generator: turns the page build output (ui/dist) into a C++ source file that
// holds every file as one Brotli stream, its content type, the SHA-256 hashes of the page
// scripts (in the order main page script, mini-window page script, shared modules) and the
// hashes of each page's inline scripts and styles.
//
// Usage: embed_assets <dist-dir> <output.cpp>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                               &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::string base64(const unsigned char* d, size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(d[i]) << 16;
        if (i + 1 < n) v |= uint32_t(d[i + 1]) << 8;
        if (i + 2 < n) v |= d[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < n ? a[(v >> 6) & 63] : '=';
        out += i + 2 < n ? a[v & 63] : '=';
    }
    return out;
}

std::string csp_hash(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string content_type(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".webp", "image/webp"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},        {".map", "application/json"},
    };
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// A C++ string literal of arbitrary bytes, split into lines.
std::string literal(const std::string& bytes) {
    std::string out = "\n    \"";
    static const char* hex = "0123456789abcdef";
    size_t col = 0;
    for (unsigned char c : bytes) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        if (++col == 40) {
            out += "\"\n    \"";
            col = 0;
        }
    }
    out += "\"";
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct PageScripts {
    std::vector<std::string> scripts;   // external module scripts, in document order
    std::vector<std::string> preloads;  // modulepreload targets
    std::vector<std::string> inline_hashes;
};

PageScripts scan_page(const std::string& html) {
    PageScripts out;
    static const std::regex script_tag(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)",
                                       std::regex::icase);
    static const std::regex style_tag(R"(<style\b[^>]*>([\s\S]*?)</style\s*>)", std::regex::icase);
    static const std::regex link_tag(R"(<link\b([^>]*)>)", std::regex::icase);
    static const std::regex src_attr(R"(\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
    static const std::regex href_attr(R"(\bhref\s*=\s*["']([^"']+)["'])", std::regex::icase);
    static const std::regex preload_attr(R"(\brel\s*=\s*["']modulepreload["'])", std::regex::icase);
    for (std::sregex_iterator it(html.begin(), html.end(), script_tag), end; it != end; ++it) {
        std::string attrs = (*it)[1];
        std::smatch m;
        if (std::regex_search(attrs, m, src_attr)) {
            out.scripts.push_back(m[1]);
        } else if (!(*it)[2].str().empty()) {
            out.inline_hashes.push_back(csp_hash((*it)[2]));
        }
    }
    for (std::sregex_iterator it(html.begin(), html.end(), style_tag), end; it != end; ++it) {
        out.inline_hashes.push_back(csp_hash((*it)[1]));
    }
    for (std::sregex_iterator it(html.begin(), html.end(), link_tag), end; it != end; ++it) {
        std::string attrs = (*it)[1];
        std::smatch m;
        if (std::regex_search(attrs, preload_attr) && std::regex_search(attrs, m, href_attr)) {
            out.preloads.push_back(m[1]);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist-dir> <output.cpp>\n";
        return 2;
    }
    try {
        const fs::path dist = argv[1];
        if (!fs::is_regular_file(dist / "index.html")) {
            std::cerr << "embed_assets: " << (dist / "index.html").string()
                      << " is missing; build the page first (npm run build in ui/)\n";
            return 1;
        }
        std::map<std::string, fs::path> files;  // sorted by served path
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            files["/" + fs::relative(e.path(), dist).generic_string()] = e.path();
        }

        // Pages in a fixed order: the main page first, the mini-window page second, any others after.
        std::vector<std::string> pages;
        for (const char* first : {"/index.html", "/src/mini-window.html"}) {
            if (files.count(first)) pages.push_back(first);
        }
        for (const auto& [path, _] : files) {
            if (path.size() > 5 && path.ends_with(".html") &&
                std::find(pages.begin(), pages.end(), path) == pages.end()) {
                pages.push_back(path);
            }
        }

        std::vector<std::string> script_order;
        std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
        std::vector<std::string> preloads;
        auto add_script = [&](std::vector<std::string>& list, const std::string& s) {
            if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
        };
        for (const auto& page : pages) {
            PageScripts scanned = scan_page(read_file(files[page]));
            for (const auto& s : scanned.scripts)
                add_script(script_order, s);
            for (const auto& s : scanned.preloads)
                add_script(preloads, s);
            page_hashes.emplace_back(page, scanned.inline_hashes);
        }
        for (const auto& s : preloads)
            add_script(script_order, s);

        std::vector<std::string> script_hashes;
        for (const auto& s : script_order) {
            auto it = files.find(s);
            if (it == files.end()) {
                std::cerr << "embed_assets: a page refers to " << s << ", which is not in " << dist
                          << "\n";
                return 1;
            }
            script_hashes.push_back(csp_hash(read_file(it->second)));
        }

        std::ostringstream out;
        out << "// Generated by embed_assets from the page build output. Do not edit.\n"
            << "#include \"framework/embedded_assets.hpp\"\n\n"
            << "namespace nuvrel_app_lib {\nnamespace {\n\n"
            << "using namespace std::string_view_literals;\n\n";
        size_t index = 0;
        for (const auto& [path, file] : files) {
            std::string data = read_file(file);
            out << "// " << path << " (" << data.size() << " bytes)\n"
                << "constexpr std::string_view kData" << index << " =" << literal(brotli(data))
                << "sv;\n\n";
            ++index;
        }
        out << "constexpr EmbeddedAsset kAssets[] = {\n";
        index = 0;
        for (const auto& [path, file] : files) {
            out << "    {" << quoted(path) << ", " << quoted(content_type(file)) << ", kData"
                << index << ", " << fs::file_size(file) << "},\n";
            ++index;
        }
        out << "};\n\n";
        out << "constexpr std::string_view kScriptHashes[] = {\n";
        for (const auto& h : script_hashes)
            out << "    " << quoted(h) << ",\n";
        if (script_hashes.empty()) out << "    \"\",\n";
        out << "};\n\n";
        index = 0;
        for (const auto& [page, hashes] : page_hashes) {
            out << "constexpr std::string_view kPageHashes" << index << "[] = {";
            for (const auto& h : hashes)
                out << quoted(h) << ", ";
            out << "\"\"};\n";
            ++index;
        }
        out << "\nconst PageHashes kPages[] = {\n";
        index = 0;
        for (const auto& [page, hashes] : page_hashes) {
            out << "    {" << quoted(page) << ", std::span<const std::string_view>(kPageHashes"
                << index << ", " << hashes.size() << ")},\n";
            ++index;
        }
        out << "};\n\n}  // namespace\n\n"
            << "const EmbeddedAssets& embedded_assets() {\n"
            << "  static const EmbeddedAssets assets{kAssets, std::span<const "
               "std::string_view>(kScriptHashes, "
            << script_hashes.size() << "), kPages};\n"
            << "  return assets;\n}\n\n}  // namespace nuvrel_app_lib\n";

        const fs::path target = argv[2];
        std::string text = out.str();
        fs::create_directories(target.parent_path());
        fs::path tmp = target;
        tmp += ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            f << text;
            if (!f) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, target);
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
