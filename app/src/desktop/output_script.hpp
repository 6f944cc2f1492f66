#pragma once
// Terminal output into a desktop page before its web process extension has spoken (or where
// it could not be loaded). Once the extension has spoken, output goes to it as bytes in a
// message (WebViewWindow::deliver_output); until then the bytes travel as a base64 string (a
// third more than the bytes, against three and a half for a JSON array of numbers), which the
// page decodes natively. The string goes as the argument of a call of one small function, not
// inside a script of its own: such a script would first be read by the script engine as one
// literal of megabytes.
#include <glib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel_app_lib::desktop {

// Padded standard base64.
std::string base64(std::span<const std::uint8_t> bytes);

// The body of the function that hands one delivery to the page, and its arguments: `id` (the
// session), `data` (base64 of the bytes) and `replay` (1 for the session's recent output, sent
// once to a page that has just started watching it; else 0).
inline constexpr const char* kOutputDeliveryBody =
    "window.__nuvrelOutput && window.__nuvrelOutput(id, data, replay === 1);";
GVariant* output_delivery_arguments(std::string_view session_id,
                                    std::span<const std::uint8_t> bytes, bool replay = false);

}  // namespace nuvrel_app_lib::desktop
