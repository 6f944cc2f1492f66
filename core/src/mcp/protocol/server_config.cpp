/*
 * Reads a server's transport, from JSON text or from a parsed JSON value, into a TransportType.
 * Both entry points work in two steps: a gather helper finds the "type" tag and yields its index
 * in kNames plus the remaining content, then from_content fills the fields of that variant. They
 * differ in where an error ends up.
 */
#include "mcp/protocol/server_config.hpp"

#include <array>

namespace nuvrel_core::json {
namespace {

using mcp::TransportType;

constexpr std::string_view kTag = "type";
constexpr std::string_view kExpecting = "internally tagged enum TransportType";
// The order must match TransportType::Kind, because from_content casts the index straight to the
// enum: "http" is at 1, which is Kind::Http.
constexpr std::array<std::string_view, 3> kNames = {"stdio", "http", "builtin"};
constexpr auto kHttp =
    struct_variant("http", "TransportType::Http", field("url", &TransportType::url));
constexpr auto kBuiltin = struct_variant("builtin", "TransportType::Builtin",
                                         field("handler_id", &TransportType::handler_id));

bool from_content(ValueReader& r, std::size_t idx, const detail::Content& content,
                  TransportType& out) {
    out.kind = static_cast<TransportType::Kind>(idx);
    switch (out.kind) {
        case TransportType::Kind::Stdio:
            // Members beside the tag are ignored; elements after it are not.
            if (content.is_seq && !content.seq.empty())
                return r.fail(msg::invalid_length(content.seq.size(), "0 elements in sequence"));
            return true;
        case TransportType::Kind::Http:
            return detail::read_variant_content(r, out, kHttp, content);
        case TransportType::Kind::Builtin:
            return detail::read_variant_content(r, out, kBuiltin, content);
    }
    // Reached only if `kind` holds none of the three enumerators, since each case returns.
    return false;
}

}  // namespace

bool Codec<TransportType>::read(TextReader& r, TransportType& out) {
    std::size_t idx = 0;
    detail::Content content;
    if (!detail::gather_tagged_text(r, kTag, kExpecting, kNames, idx, content)) return false;
    // The gathered content is read with a separate ValueReader, so its error has to be handed over
    // to `r`; otherwise the caller would see a failure with no message.
    ValueReader vr;
    if (!from_content(vr, idx, content, out)) return r.custom(vr.take_error().message);
    return true;
}

bool Codec<TransportType>::read(ValueReader& r, const JsonValue& v, TransportType& out) {
    std::size_t idx = 0;
    detail::Content content;
    if (!detail::gather_tagged_value(r, v, kTag, kExpecting, kNames, idx, content)) return false;
    return from_content(r, idx, content, out);
}

}  // namespace nuvrel_core::json
