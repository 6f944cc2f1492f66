#pragma once
// The content security policy of the pages: a fixed list of directives that is extended per
// served page with the build-time script hashes and that page's inline hashes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/embedded_assets.hpp"

namespace nuvrel_app_lib {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

class ContentSecurityPolicy {
public:
    ContentSecurityPolicy() = default;
    explicit ContentSecurityPolicy(std::vector<CspDirective> directives)
        : directives_(std::move(directives)) {}

    // The pages' policy; update_origin is the https origin of the update server.
    static ContentSecurityPolicy for_pages(std::string_view update_origin);

    const std::vector<CspDirective>& directives() const { return directives_; }
    std::string text() const;

    // The policy sent with one page: script-src gains the script hashes and the page's own
    // inline hashes, connect-src gains extra_connect (the serve-mode WebSocket origin).
    std::string for_page(const EmbeddedAssets& assets, std::string_view page_path,
                         const std::vector<std::string>& extra_connect = {}) const;

private:
    std::vector<CspDirective> directives_;
};

// "https://host[:port]" of an https URL; empty when the URL is not https or has no host.
std::string https_origin(std::string_view url);

}  // namespace nuvrel_app_lib
