#pragma once
// The page extension (app/page_extension) hands terminal output to the desktop window's page as
// bytes. WebKit loads extensions from a directory in each web process it starts, so the
// extension, carried in the desktop backend, is written into a directory of this process's own
// (mode 0700 under XDG_RUNTIME_DIR, else the temporary directory) while windows may open, and
// removed with it, also when SIGTERM, SIGINT or SIGHUP ends the process (a signal the process
// ignores stays ignored). It is this program's own build, so an update of the program file
// updates it.
#include <cstddef>
#include <optional>
#include <string>

namespace nuvrel_app_lib::desktop {

extern const unsigned char kPageExtensionBytes[];
extern const std::size_t kPageExtensionSize;

class PageExtensionDirectory {
public:
    // The extension written out; nothing (and the error) when that fails: windows then get
    // output as text.
    static std::optional<PageExtensionDirectory> create(std::string& error);
    PageExtensionDirectory(PageExtensionDirectory&& other) noexcept;
    PageExtensionDirectory& operator=(PageExtensionDirectory&&) = delete;
    PageExtensionDirectory(const PageExtensionDirectory&) = delete;
    ~PageExtensionDirectory();

    const std::string& path() const { return path_; }

    // The extension's file name inside the directory.
    static constexpr const char* kFileName = "nuvrel-page-extension.so";

private:
    explicit PageExtensionDirectory(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace nuvrel_app_lib::desktop
