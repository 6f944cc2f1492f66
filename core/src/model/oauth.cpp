/*
 * Writes tokens in the pretty layout and the status in the compact one.
 */
#include "model/oauth.hpp"

namespace nuvrel_core::model {

std::string serialize_oauth_tokens(const OAuthTokens& t) {
    return json::write_pretty(t);
}
std::string serialize_oauth_status(const OAuthStatus& s) {
    return json::write(s);
}

}  // namespace nuvrel_core::model
