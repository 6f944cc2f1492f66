#pragma once
// Reading a page's message, as both page transports receive it:
//   {"id":<n>,"cmd":"<name>","args":{...}}   (and the output reports, which have no args)
// in one pass over the text. Members of `args` that are lists of byte values go straight into
// bytes (PageArgs); everything else becomes JSON values as json::parse builds them, with the
// same errors at the same positions.
#include <optional>
#include <string_view>

#include "framework/page_args.hpp"
#include "json/error.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace nuvrel_app_lib {

struct PageMessage {
    // Every member but `args`; the whole message when it is not an object.
    nuvrel_core::json::JsonValue members;
    // `args` when it is there and not null, else an empty object.
    PageArgs args;
};

// `unique_keys`: a key given twice, at any depth, is an error (as json::parse_unique_keys);
// otherwise the later of two equal keys wins.
nuvrel_core::json::Result<PageMessage, nuvrel_core::json::JsonError> read_page_message(
    std::string_view text, bool unique_keys);

// The `id` of an object message that read_page_message refuses, when it stands before the
// fault (the page writes it first): such a call can still be answered with its error.
std::optional<nuvrel_core::json::JsonValue> readable_message_id(std::string_view text);

}  // namespace nuvrel_app_lib
