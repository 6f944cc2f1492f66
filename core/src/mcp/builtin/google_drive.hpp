// Google Drive: search files, list a folder, read a file's content, show its details and
// upload a text file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/builtin/google_calendar.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr std::string_view kDriveApiBase = "https://www.googleapis.com/drive/v3";
inline constexpr std::string_view kDriveUploadBase = "https://www.googleapis.com/upload/drive/v3";
// The most file text a report shows; also the size above which a file that is not text
// gets the size notice.
inline constexpr std::size_t kDriveDisplayLimit = 1048576;

class GoogleDriveServer final : public ToolServer<GoogleDriveServer> {
public:
    explicit GoogleDriveServer(GoogleServerOptions options);

protected:
    std::vector<Tool> tools() const override;

private:
    runtime::Task<ToolOutcome> search(ToolArguments args) const;
    runtime::Task<ToolOutcome> read(ToolArguments args) const;
    runtime::Task<ToolOutcome> list(ToolArguments args) const;
    runtime::Task<ToolOutcome> upload(ToolArguments args) const;
    runtime::Task<ToolOutcome> get_info(ToolArguments args) const;
    runtime::Task<GoogleResult<std::string>> get_text(std::string url, std::string token) const;
    GoogleServerOptions options_;
};

std::shared_ptr<BuiltinHandler> make_google_drive_server(GoogleServerOptions options);

// Shown as text: "text/..." or a type naming json, xml, yaml, javascript, typescript,
// markdown or csv anywhere (case-sensitive, parameters included).
bool is_text_mime(std::string_view mime_type);
// The text whole when it has at most kDriveDisplayLimit bytes, else its longest prefix
// within the limit that ends on a character boundary and a notice with the full length.
std::string cut_for_display(std::string text);

}  // namespace nuvrel_core::mcp::builtin
