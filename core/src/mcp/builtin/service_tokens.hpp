// The access tokens of Slack, GitHub, Notion and Jira: one file per service in the
// configuration directory, and what the page's token dialog does with them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "json/value.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::builtin {

// Public API roots; tests point them at a loopback server.
struct ServiceEndpoints {
    std::string slack_api = "https://slack.com/api";
    std::string github_api = "https://api.github.com";
    std::string notion_api = "https://api.notion.com/v1";
    std::chrono::milliseconds verify_timeout{10'000};
};

using ServiceFields = std::map<std::string, std::string>;

// `.nuvrel/<file>` of the home folder ("slack-token.txt", "github-token.txt",
// "notion-token.txt", "jira-config.json"); fails with "홈 디렉토리를 찾을 수 없습니다"
// or "알 수 없는 서비스: {}". Looks at nothing on disk.
json::Result<std::filesystem::path, std::string> service_token_path(std::string_view service_id);

// "****" for fewer than 9 bytes, else the first and last four bytes around "***" (cut
// back to whole characters, so a multi-byte character is never split).
std::string mask_secret(std::string_view token);

// The content of a token file with white space trimmed from both ends, or none when
// the file does not exist; an error text when it exists but cannot be read.
json::Result<std::optional<std::string>, std::string> read_token_file(
    const std::filesystem::path& path);

// The page commands' work. Files are written 0600 in a 0700 folder, atomically.
json::Result<void, std::string> save_service_token(std::string_view service_id,
                                                   const ServiceFields& fields);
// {"exists"} or {"exists", "token_masked"} (+ "email", "url" for jira); never the token.
json::Result<json::JsonValue, std::string> load_service_token(std::string_view service_id);
json::Result<void, std::string> delete_service_token(std::string_view service_id);
// One request to the service with the given values; a refused check is an answer
// {"error", "status", "valid": false}, not a failure.
runtime::Task<json::Result<json::JsonValue, std::string>> verify_service_token(
    std::string service_id, ServiceFields fields, ServiceEndpoints endpoints = {});

std::string base64_standard(std::string_view bytes);
// A Jira address without its trailing slashes.
std::string jira_site(std::string_view url);

}  // namespace nuvrel_core::mcp::builtin
