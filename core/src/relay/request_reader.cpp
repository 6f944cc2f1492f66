/*
 * Raw bytes go through Beast's parser under the relay's limits, and the finished message is then
 * copied field by field into a RelayRequest, the body being moved.
 */
#include "relay/request_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace nuvrel_core::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

}  // namespace

RelayRequest from_beast(BeastRequest& req) {
    RelayRequest out;
    out.method = std::string(req.method_string());
    out.target = std::string(req.target());
    // A repeated header adds one entry per occurrence, in the order received, so duplicates stay
    // visible to whoever checks the request.
    for (const auto& field : req) {
        std::string_view name = field.name_string();
        if (beast::iequals(name, "host"))
            out.hosts.emplace_back(field.value());
        else if (beast::iequals(name, "origin"))
            out.origins.emplace_back(field.value());
        else if (beast::iequals(name, "x-nuvrel-token"))
            out.tokens.emplace_back(field.value());
    }
    out.body = std::move(req.body());
    return out;
}

std::optional<RelayRequest> read_relay_request(std::string_view raw, const RelayLimits& limits) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    parser.body_limit(limits.max_body_bytes);
    // Lets one put carry on from the header into the body instead of returning once the header is
    // parsed.
    parser.eager(true);
    beast::error_code ec;
    while (!ec && !raw.empty() && !parser.is_done()) {
        std::size_t used = parser.put(asio::buffer(raw.data(), raw.size()), ec);
        // Running short of input is not yet a failure here: the error is cleared so that put_eof
        // below decides. A request announcing 10 body bytes but holding 4 also ends there, with an
        // error and nullopt.
        if (ec == http::error::need_more) {
            ec = {};
            break;
        }
        // A put that consumes nothing would leave the loop spinning on the same bytes.
        if (used == 0) break;
        raw.remove_prefix(used);
    }
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (ec || !parser.is_done()) return std::nullopt;
    BeastRequest req = parser.release();
    return from_beast(req);
}

}  // namespace nuvrel_core::relay
