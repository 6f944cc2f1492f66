#pragma once
// Terminal output into a desktop page. WebKit offers no byte channel from the native side to a
// page, so the bytes travel as a base64 string inside one evaluated call: a third more than
// the bytes, against three and a half for a JSON array of numbers, and the page decodes it
// natively.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel_app_lib::desktop {

// Padded standard base64.
std::string base64(std::span<const std::uint8_t> bytes);

// window.__nuvrelOutput("<session id>","<base64 of the bytes>"[,true]); true marks the
// session's recent output, sent once to a page that has just started watching it.
std::string output_delivery_script(std::string_view session_id, std::span<const std::uint8_t> bytes,
                                   bool replay = false);

}  // namespace nuvrel_app_lib::desktop
