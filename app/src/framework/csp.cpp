/*
 * Builds the Content-Security-Policy text for the pages from a base list of directives. for_pages
 * makes that list, and for_page extends a copy of it for one page, so the stored directives stay
 * unchanged from page to page. Both for_page and text() end in render, which joins the directives
 * into one line.
 */
#include "framework/csp.hpp"

namespace nuvrel_app_lib {

std::string https_origin(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return {};
    std::string_view rest = url.substr(scheme.size());
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    return std::string(scheme) + std::string(authority);
}

ContentSecurityPolicy ContentSecurityPolicy::for_pages(std::string_view update_origin) {
    std::vector<std::string> connect = {"'self'", "ipc:", "http://ipc.localhost"};
    if (!update_origin.empty()) connect.emplace_back(update_origin);
    return ContentSecurityPolicy({
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", std::move(connect)},
        // The PDF viewer shows documents from blob URLs in a frame.
        {"frame-src", {"blob:"}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
    });
}

namespace {

std::string render(const std::vector<CspDirective>& directives) {
    std::string out;
    for (const auto& d : directives) {
        // The separator goes before every directive but the first, so none trails.
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

}  // namespace

std::string ContentSecurityPolicy::text() const {
    return render(directives_);
}

std::string ContentSecurityPolicy::for_page(const EmbeddedAssets& assets,
                                            std::string_view page_path,
                                            const std::vector<std::string>& extra_connect) const {
    // No nonce is added: the framework injects no script or style into the pages, and a nonce
    // in style-src would switch off 'unsafe-inline', which the pages' inline styles rely on.
    std::vector<CspDirective> d = directives_;
    // Extends only directives already in the list: a policy without script-src gets no hashes, and
    // one without connect-src ignores extra_connect.
    for (auto& dir : d) {
        if (dir.name == "script-src") {
            // Hashes are appended as they stand, so they must already be in quoted source form.
            for (auto h : assets.script_hashes)
                dir.sources.emplace_back(h);
            for (const auto& page : assets.page_hashes) {
                // The path must match exactly; a page with no entry gets just the shared script
                // hashes.
                if (page.page == page_path) {
                    for (auto h : page.hashes)
                        dir.sources.emplace_back(h);
                }
            }
        } else if (dir.name == "connect-src") {
            for (const auto& c : extra_connect)
                dir.sources.push_back(c);
        }
    }
    return render(d);
}

}  // namespace nuvrel_app_lib
