// A multipart/form-data request body, built part by part. Each part carries a name and a
// Content-Type and no file name; the boundary is random per form.
//
//   MultipartForm form;
//   if (auto r = form.add_part("file", mime_type, content); !r) fail(r.error().description());
//   request.headers.emplace_back("Content-Type", form.content_type());
//   request.body = form.body();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "mcp/builtin/http_client.hpp"

namespace nuvrel_core::mcp::builtin {

class MultipartForm {
public:
    // A boundary of four random 64-bit numbers in hexadecimal, joined by "-".
    MultipartForm();
    // A fixed boundary (tests); the caller makes sure no part contains it.
    explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

    // A Content-Type that is not a media type is a builder error and adds nothing.
    json::Result<void, HttpError> add_part(std::string name, std::string content_type,
                                           std::string bytes);

    const std::string& boundary() const { return boundary_; }
    // "multipart/form-data; boundary={boundary}".
    std::string content_type() const;
    std::string body() const;

private:
    struct Part {
        std::string name;
        std::string content_type;
        std::string bytes;
    };
    std::string boundary_;
    std::vector<Part> parts_;
};

// type "/" subtype, then any number of "; name=value" parameters (value a token or a
// quoted string), as a Content-Type header holds it.
bool is_media_type(std::string_view text);

}  // namespace nuvrel_core::mcp::builtin
