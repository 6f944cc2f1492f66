/*
 * Keeps service credentials as files under the home folder and checks them against the services.
 * service_token_path maps a service id to its file, and saving, loading and deleting start from
 * it, so an unknown id or a missing home folder stops them before any token file is touched.
 * Jira's file holds a JSON object with url, email and token, while the files of the other services
 * hold the bare token. verify_service_token works from the values it is given and neither reads
 * nor writes these files, so a token can be tried before it is saved.
 */
#include "mcp/builtin/service_tokens.hpp"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/fetch.hpp"
#include "mcp/builtin/http_client.hpp"
#include "mcp/builtin/text.hpp"
#include "model/store.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

// No fallback to the current directory: token files live only under a real home.
std::optional<std::filesystem::path> profile_folder() {
    // An empty HOME counts as unset; otherwise it would give a path relative to the current
    // directory.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, hence the fixed size as a fallback.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 also when the user has no entry and then leaves found null, so both are
    // tested. The strings of entry live in buffer, so the path is built before the function
    // returns.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::string> field(const ServiceFields& fields, const char* key) {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
}

// Members that are not given are left out of the object and not written as null.
json::JsonValue check_answer(std::optional<std::string> error, std::optional<int> status,
                             bool valid) {
    json::JsonValue v = json::JsonValue::object({{"valid", valid}});
    if (error) v["error"] = *error;
    if (status) v["status"] = *status;
    return v;
}

// Moves a cut at byte n back to the start of the character it falls in. Bytes of the form 10xxxxxx
// continue a character: in "가나", three bytes each, a cut at 4 moves back to 3.
std::size_t utf8_prefix_within(std::string_view s, std::size_t n) {
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// The counterpart for the last n bytes, moving forward so that the tail never grows beyond n.
// Needs n <= s.size(), or the subtraction wraps around; mask_secret ensures it with its length
// test.
std::size_t utf8_suffix_start(std::string_view s, std::size_t n) {
    std::size_t start = s.size() - n;
    while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        ++start;
    return start;
}

}  // namespace

json::Result<std::filesystem::path, std::string> service_token_path(std::string_view service_id) {
    auto home = profile_folder();
    if (!home) return json::unexpected(std::string("홈 디렉토리를 찾을 수 없습니다"));
    const char* file = nullptr;
    if (service_id == "slack") file = "slack-token.txt";
    if (service_id == "github") file = "github-token.txt";
    if (service_id == "notion") file = "notion-token.txt";
    if (service_id == "jira") file = "jira-config.json";
    if (!file) return json::unexpected("알 수 없는 서비스: " + std::string(service_id));
    return *home / ".nuvrel" / file;
}

std::string mask_secret(std::string_view token) {
    if (token.size() < 9) return "****";
    // "abcdefghijkl" becomes "abcd***ijkl". With "가나다", nine bytes, the head shrinks from 4 to 3
    // bytes and the tail starts at 6 instead of 5, giving "가***다".
    std::size_t head = utf8_prefix_within(token, 4);
    std::size_t tail = utf8_suffix_start(token, 4);
    return std::string(token.substr(0, head)) + "***" + std::string(token.substr(tail));
}

json::Result<std::optional<std::string>, std::string> read_token_file(
    const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link whose target is gone also reads as no file.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so it is turned away here with a clear error.
    if (S_ISDIR(st.st_mode)) return json::unexpected(model::os_error_text(EISDIR));
    std::ifstream in(path, std::ios::binary);
    // EACCES stands in when errno is 0, so that the text does not describe a success.
    if (!in) return json::unexpected(model::os_error_text(errno ? errno : EACCES));
    std::ostringstream content;
    // With an empty file nothing is inserted and content gets its fail bit, but str() still
    // returns the empty text, so this is not an error.
    content << in.rdbuf();
    std::string text = content.str();
    if (!is_valid_utf8(text))
        return json::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(trim_unicode_space(text));
}

json::Result<void, std::string> save_service_token(std::string_view service_id,
                                                   const ServiceFields& fields) {
    auto path = service_token_path(service_id);
    if (!path) return json::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return json::unexpected("디렉토리 생성 실패: " + model::os_error_text(ec.value()));
    ::chmod(path->parent_path().c_str(), 0700);

    std::string content;
    if (service_id == "jira") {
        // Fields are checked in the order url, email, token, and the first one missing is the one
        // reported.
        auto url = field(fields, "url");
        if (!url) return json::unexpected(std::string("url 필드가 필요합니다"));
        auto email = field(fields, "email");
        if (!email) return json::unexpected(std::string("email 필드가 필요합니다"));
        auto token = field(fields, "token");
        if (!token) return json::unexpected(std::string("token 필드가 필요합니다"));
        // Stored as the check uses it: the tools append "/rest/api/3/..." to it.
        content = json::to_string(json::JsonValue::object(
            {{"url", jira_site(*url)}, {"email", *email}, {"token", *token}}));
    } else {
        auto token = field(fields, "token");
        if (!token) return json::unexpected(std::string("token 필드가 필요합니다"));
        content = *token;
    }
    // The file is replaced whole and ends 0600 also when it was read-only before: the store
    // writer keeps a read-only file as it is, so it is made writable for the owner first and
    // given its mode back if the save fails.
    struct stat old {};
    const bool read_only =
        ::stat(path->c_str(), &old) == 0 && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0;
    if (read_only) ::chmod(path->c_str(), 0600);
    auto written = model::write_store_file(path->parent_path(), path->filename().string(), content,
                                           {.secret = true});
    if (!written) {
        // The mask drops the file type bits of st_mode and keeps the permission bits that chmod
        // takes.
        if (read_only) ::chmod(path->c_str(), old.st_mode & 07777);
        return json::unexpected("토큰 저장 실패: " + written.error().text());
    }
    return {};
}

json::Result<json::JsonValue, std::string> load_service_token(std::string_view service_id) {
    auto path = service_token_path(service_id);
    if (!path) return json::unexpected(path.error());
    auto content = read_token_file(*path);
    if (!content) return json::unexpected("토큰 읽기 실패: " + content.error());
    // No file is a normal answer here, not a failure; the page can tell it from a read error.
    if (!*content) return json::JsonValue::object({{"exists", false}});
    if (service_id != "jira")
        return json::JsonValue::object(
            {{"exists", true}, {"token_masked", mask_secret(**content)}});
    auto parsed = json::parse(**content);
    if (!parsed) return json::unexpected("JSON 파싱 실패: " + parsed.error().display());
    // A member that is absent or not a string reads as empty, so a Jira file without a token still
    // loads and shows "****".
    auto text_of = [&](const char* key) {
        const json::JsonValue* v = parsed->get(key);
        return v && v->is_string() ? *v->as_string() : std::string();
    };
    return json::JsonValue::object({{"email", text_of("email")},
                                    {"exists", true},
                                    {"token_masked", mask_secret(text_of("token"))},
                                    {"url", text_of("url")}});
}

json::Result<void, std::string> delete_service_token(std::string_view service_id) {
    auto path = service_token_path(service_id);
    if (!path) return json::unexpected(path.error());
    struct stat st {};
    // lstat looks at a link itself, so a link with a missing target is still found and removed.
    // When nothing is there the call succeeds, which makes deleting twice harmless.
    if (::lstat(path->c_str(), &st) != 0) return {};
    if (::unlink(path->c_str()) != 0)
        return json::unexpected("토큰 삭제 실패: " + model::os_error_text(errno));
    return {};
}

std::string jira_site(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url);
}

std::string base64_standard(std::string_view bytes) {
    // Each started group of three bytes gives four characters: 5 bytes need 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator,
    // so the size must not be cut below this.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    return out;
}

// The parameters are taken by value because the coroutine keeps using them after it suspends, when
// a caller's temporaries may be gone. Missing fields and unknown services fail before anything is
// sent; whatever the service answers becomes a check_answer object.
runtime::Task<json::Result<json::JsonValue, std::string>> verify_service_token(
    std::string service_id, ServiceFields fields, ServiceEndpoints endpoints) {
    auto client = HttpClient::create({.timeout = endpoints.verify_timeout, .user_agent = "nuvrel"});
    auto token = field(fields, "token");
    if (!token) co_return json::unexpected(std::string("token 필드가 필요합니다"));

    HttpRequest request;
    if (service_id == "slack") {
        // The assignment replaces the whole request, headers included, so headers are added after
        // it.
        request = {.method = "POST", .url = endpoints.slack_api + "/auth.test"};
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    } else if (service_id == "github") {
        request = {.method = "GET", .url = endpoints.github_api + "/user"};
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    } else if (service_id == "notion") {
        request = {.method = "GET", .url = endpoints.notion_api + "/users/me"};
        request.headers.emplace_back("Authorization", "Bearer " + *token);
        request.headers.emplace_back("Notion-Version", "2022-06-28");
    } else if (service_id == "jira") {
        auto url = field(fields, "url");
        if (!url) co_return json::unexpected(std::string("url 필드가 필요합니다"));
        auto email = field(fields, "email");
        if (!email) co_return json::unexpected(std::string("email 필드가 필요합니다"));
        request = {.method = "GET", .url = jira_site(*url) + "/rest/api/3/myself"};
        // Basic authentication takes "email:token" in Base64: "a:b" becomes "YTpi".
        request.headers.emplace_back("Authorization",
                                     "Basic " + base64_standard(*email + ":" + *token));
    } else {
        co_return json::unexpected("알 수 없는 서비스: " + service_id);
    }

    auto answer = co_await client->send(std::move(request));
    // Without an answer there is no status to report, so only the error text and "valid": false
    // are given.
    if (!answer) co_return check_answer(answer.error().description(), std::nullopt, false);
    const int status = answer->status;
    std::string body = answer->body_error ? std::string() : answer->text();
    if (status == 200) {
        if (service_id != "slack") co_return check_answer(std::nullopt, 200, true);
        auto parsed = json::parse(body);
        // Slack answers 200 even when it refuses a token, so "ok" in the body decides. If it is
        // not true, control falls through to the last line, which reports the body with status
        // 200.
        if (parsed && (*parsed)["ok"] == json::JsonValue(true))
            co_return check_answer(std::nullopt, 200, true);
    }
    // Also reached by other 2xx statuses, since a check passes only with exactly 200.
    co_return check_answer(body, status, false);
}

}  // namespace nuvrel_core::mcp::builtin
