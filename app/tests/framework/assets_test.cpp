// The embedded page build: lookup with fallbacks, and CSP hashes equal to the bytes served.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

#include "framework/asset_table.hpp"
#include "framework/csp.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/permissions.hpp"

namespace nuvrel_app_lib {
namespace {

// Gives the CSP source text for some bytes. The digest is encoded as its 32 raw bytes, not as hex
// text, because that is the form a policy's hash source takes.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // EVP_EncodeBlock turns 32 bytes into 44 characters and adds a terminating NUL, so 64 bytes
    // hold the result with room to spare. The returned length leaves the NUL out.
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

// Returns what the first capture group caught in each match, in the order of the text. The pattern
// must therefore have at least one group.
std::vector<std::string> matches(const std::string& html, const std::regex& re) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Each test gets its own table built over the real embedded pages.
class EmbeddedAssetsTest : public ::testing::Test {
protected:
    AssetTable table{embedded_assets()};
};

TEST_F(EmbeddedAssetsTest, RootAndUnknownPathsServeTheMainShell) {
    // Both spellings of the root, with and without the slash, and paths that match no entry all
    // end at one page. Even a missing .js is answered with the HTML shell, and the path in the
    // result names the entry served, not the one requested.
    for (const char* path :
         {"/", "", "/index.html", "index.html", "/assets/not-there-123.js", "/no/such/page"}) {
        auto a = table.lookup(path);
        // ASSERT leaves the test at once, so the dereferences below never touch an empty result.
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(a->path, "/index.html") << path;
        EXPECT_TRUE(a->is_page());
        EXPECT_NE(a->bytes->find("<title>Nuvrel</title>"), std::string::npos);
    }
}

TEST_F(EmbeddedAssetsTest, MiniWindowPageWithAndWithoutExtension) {
    for (const char* path : {"/src/mini-window.html", "/src/mini-window"}) {
        auto a = table.lookup(path);
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(a->path, "/src/mini-window.html");
        EXPECT_NE(a->bytes->find("<title>Nuvrel - Mini Window</title>"), std::string::npos);
    }
}

TEST_F(EmbeddedAssetsTest, ScriptHashesAreTheSha256OfTheServedScripts) {
    // Order: main page script, mini-window page script, shared module.
    auto main = table.lookup("/index.html");
    auto mini = table.lookup("/src/mini-window.html");
    ASSERT_TRUE(main && mini);
    // The raw strings use the delimiter re because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain raw string early. The [^>]* part keeps a match
    // inside one tag.
    std::regex script(R"re(<script[^>]*\bsrc="([^"]+)")re");
    std::regex preload(R"re(<link rel="modulepreload"[^>]*\bhref="([^"]+)")re");
    std::vector<std::string> order = matches(*main->bytes, script);
    for (auto& s : matches(*mini->bytes, script))
        order.push_back(s);
    // The main page may preload a module that is already listed as a script. Adding it twice would
    // shift the positions that are compared with the hash list.
    for (auto& s : matches(*main->bytes, preload)) {
        if (std::find(order.begin(), order.end(), s) == order.end()) order.push_back(s);
    }
    // Both lists must have three elements before the loop uses one index for the two of them.
    ASSERT_EQ(order.size(), 3u);
    const auto& hashes = embedded_assets().script_hashes;
    ASSERT_EQ(hashes.size(), 3u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The exact search matters here: lookup would answer a missing script with the main page,
        // and the failure would show up as a wrong hash instead of a missing file.
        auto js = table.find_exact(order[i]);
        ASSERT_TRUE(js) << order[i];
        EXPECT_EQ(js->content_type, "text/javascript");
        EXPECT_EQ(std::string(hashes[i]), sha256_source(*js->bytes)) << order[i];
        // 53 is the fixed length of such a source: 8 characters for the opening quote and sha256-,
        // 44 of base64 and the closing quote.
        EXPECT_EQ(hashes[i].size(), 53u);
    }
    // The policy sent with a page carries them in script-src, and no inline-script allowance.
    std::string policy = ContentSecurityPolicy::for_pages("https://updates.example")
                             .for_page(embedded_assets(), "/index.html");
    // The hashes must follow 'self' in list order, and the semicolon right after the third one
    // means that no further source can stand in this directive.
    std::string script_src = "script-src 'self' " + std::string(hashes[0]) + " " +
                             std::string(hashes[1]) + " " + std::string(hashes[2]) + ";";
    EXPECT_NE(policy.find(script_src), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST_F(EmbeddedAssetsTest, PageShellsHaveNoInlineContent) {
    // The count is asserted first because the next lines index both elements. An empty hash list
    // for a page means there was no inline content to allow.
    ASSERT_EQ(embedded_assets().page_hashes.size(), 2u);
    EXPECT_EQ(embedded_assets().page_hashes[0].page, "/index.html");
    EXPECT_EQ(embedded_assets().page_hashes[1].page, "/src/mini-window.html");
    for (const auto& p : embedded_assets().page_hashes)
        EXPECT_TRUE(p.hashes.empty()) << p.page;
}

// The recorded size is that of the decompressed bytes, so an entry whose data and size drift apart
// in the build is caught here. The exact search keeps a fallback page from taking the place of a
// bad entry.
TEST_F(EmbeddedAssetsTest, EveryEntryDecompressesToItsRecordedSize) {
    for (const auto& e : embedded_assets().assets) {
        auto a = table.find_exact(e.path);
        ASSERT_TRUE(a) << e.path;
        EXPECT_EQ(a->bytes->size(), e.size) << e.path;
    }
}

// A small table of our own for the order of the fallbacks and a damaged entry.
std::string compress(std::string_view s) {
    // The buffer has the encoder's worst-case size plus 16 spare bytes. n goes in as the capacity
    // and comes back as the number of bytes written, to which the string is then cut.
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

TEST(AssetFallbackTest, ExactThenHtmlThenIndexThenMainPage) {
    // The compressed texts are named locals declared before the table, so they outlive it however
    // the entries refer to them.
    const std::string index = compress("index"), a_html = compress("a.html"),
                      a_index = compress("a/index"), b_index = compress("b/index"),
                      page = compress("page");
    // The last number in an entry is the length before compression, for example 6 for the text
    // a.html and 7 for a/index. The final entry holds bytes that Brotli cannot decode.
    const EmbeddedAsset entries[] = {
        {"/index.html", "text/html", index, 5},
        {"/a.html", "text/html", a_html, 6},
        {"/a/index.html", "text/html", a_index, 7},
        {"/b/index.html", "text/html", b_index, 7},
        {"/page", "text/plain", page, 4},
        {"/broken.js", "text/javascript", "not brotli", 10},
    };
    EmbeddedAssets assets{entries, {}, {}};
    AssetTable t(assets);
    // The path /a could match two entries, and the .html one wins. With a trailing slash it goes
    // to the index page instead, and /b reaches its index because there is no /b.html. A damaged
    // entry is treated like a missing one and ends at the main page.
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {{"/a", "/a.html"},
                 {"/a/", "/a/index.html"},
                 {"/b", "/b/index.html"},
                 {"/page", "/page"},
                 {"/missing", "/index.html"},
                 {"/", "/index.html"},
                 {"/broken.js", "/index.html"}};
    for (auto c : cases) {
        auto a = t.lookup(c.request);
        ASSERT_TRUE(a) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
    }
    // Without the fallbacks, the damaged entry gives no result at all.
    EXPECT_FALSE(t.find_exact("/broken.js"));
}

TEST(CspTest, PolicyTextOfThePages) {
    // The base text carries no script hashes; they come in when for_page is asked for one page.
    // The update server's origin appears only under connect-src.
    auto csp = ContentSecurityPolicy::for_pages("https://updates.example");
    EXPECT_EQ(csp.text(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
              "'self' data: blob:; "
              "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
              "https://updates.example; "
              "frame-src blob:; object-src 'none'; base-uri 'none'");
    // An origin keeps scheme, host and an explicit port and drops the path. A plain http address
    // gives an empty text.
    EXPECT_EQ(https_origin("https://updates.example:8443/nuvrel/latest.json"),
              "https://updates.example:8443");
    EXPECT_EQ(https_origin("http://updates.example/x"), "");
}

TEST(PermissionTest, WindowPatternsAndCommands) {
    auto table = PermissionTable::packaged();
    ASSERT_EQ(table.capabilities().size(), 1u);
    // An exact count, so granting or withdrawing a command in the packaged table means changing
    // this number as well.
    EXPECT_EQ(table.capabilities()[0].commands.size(), 109u);
    const char* mini = "mini-0e9a5f3c-8f0e-4c55-a8a2-2f3d1b7c9d10";
    // Both the main window and a label starting with mini- may use these, but only from a local
    // page, which the third argument states. Labels are compared with case, so Main is refused.
    for (const char* cmd :
         {"plugin:window|start_resize_dragging", "plugin:window|toggle_maximize",
          "plugin:window|start_dragging", "plugin:event|listen", "plugin:os|platform",
          "plugin:updater|check", "plugin:shell|open", "plugin:dialog|message"}) {
        EXPECT_TRUE(table.allows(cmd, "main", true)) << cmd;
        EXPECT_TRUE(table.allows(cmd, mini, true)) << cmd;
        EXPECT_FALSE(table.allows(cmd, "main", false)) << cmd << " from a remote page";
        EXPECT_FALSE(table.allows(cmd, "Main", true)) << cmd;
        EXPECT_FALSE(table.allows(cmd, "settings", true)) << cmd;
    }
    // Close relatives of granted commands stay refused: toggle_maximize is allowed but maximize is
    // not, and shell open is allowed but execute is not.
    for (const char* cmd :
         {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|maximize",
          "plugin:window|show", "plugin:webview|create_webview", "plugin:shell|execute",
          "plugin:window|create", "plugin:window|set_zoom"}) {
        EXPECT_FALSE(table.allows(cmd, "main", true)) << cmd;
        EXPECT_FALSE(table.allows(cmd, mini, true)) << cmd;
    }
    // A star may stand for nothing, so the bare prefix matches, but the dash before the star is
    // still required.
    EXPECT_TRUE(label_matches("mini-*", "mini-"));
    EXPECT_FALSE(label_matches("mini-*", "mini"));
    // With several stars the fixed pieces must come in order and the last one must end the label.
    // In aXcYb the c stands before the final b, so it fails.
    EXPECT_TRUE(label_matches("a*b*c", "aXbYc"));
    EXPECT_FALSE(label_matches("a*b*c", "aXcYb"));
}

}  // namespace
}  // namespace nuvrel_app_lib
