/*
 * Parses a page's message in one pass, splitting it into args and the remaining members.
 * read_page_message walks the top level and hands an args object to read_args, which keeps byte
 * lists as bytes instead of building JSON from them. readable_message_id is a separate, lenient
 * pass that looks only for a numeric id.
 */
#include "framework/page_message.hpp"

#include <string>

#include "json/reader.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;
using json::JsonValue;

namespace {

// The members of the `args` object the reader stands at.
bool read_args(json::TextReader& r, bool unique_keys, PageArgs& args) {
    std::string key;
    return r.read_members([&](std::string_view k) {
        key.assign(k);
        // contains looks in both stores without turning held bytes into JSON, which get would do.
        // Without unique_keys a repeated key replaces the earlier one.
        if (unique_keys && args.contains(key)) return r.custom(json::msg::duplicate_field(key));
        if (!r.object_colon()) return false;
        if (r.peek_ws() != '[') {
            JsonValue v;
            if (!r.read_value(v)) return false;
            args.set(key, std::move(v));
            return true;
        }
        PageArgs::Bytes bytes;
        JsonValue list;
        bool is_bytes = false;
        // The reader fills either bytes or list, and is_bytes tells which one to store.
        if (!r.read_byte_list(bytes, list, is_bytes)) return false;
        if (is_bytes)
            args.set_bytes(key, std::move(bytes));
        else
            args.set(key, std::move(list));
        return true;
    });
}

}  // namespace

json::Result<PageMessage, json::JsonError> read_page_message(std::string_view text,
                                                             bool unique_keys) {
    json::TextReader r(text);
    if (unique_keys) r.reject_duplicate_keys();
    PageMessage message;
    bool ok = false;
    if (r.peek_ws() != '{') {
        // A message that is not an object is still read, and members then holds that bare value.
        ok = r.read_value(message.members);
    } else {
        message.members = JsonValue::object();
        auto& members = *message.members.as_object();
        bool has_args = false;
        std::string key;
        ok = r.read_members([&](std::string_view k) {
            key.assign(k);
            const bool is_args = key == "args";
            // args never enters members, so its repetition has to be tracked by has_args.
            if (unique_keys && (is_args ? has_args : members.contains(key)))
                return r.custom(json::msg::duplicate_field(key));
            if (!r.object_colon()) return false;
            if (!is_args) {
                JsonValue v;
                if (!r.read_value(v)) return false;
                members.insert_or_assign(key, std::move(v));
                return true;
            }
            has_args = true;
            // Starting afresh makes a repeated args replace the earlier one whole instead of
            // merging with it.
            message.args = PageArgs();
            if (r.peek_ws() == '{') return read_args(r, unique_keys, message.args);
            // Anything else is kept as it is (read in place); null means no arguments.
            if (!r.read_value(message.args.replace())) return false;
            if (message.args.value().is_null()) message.args = PageArgs();
            return true;
        });
    }
    // Text left over after the value fails the message just as a syntax error does.
    if (!ok || !r.end_document()) {
        r.fix_position();
        return json::unexpected(r.take_error());
    }
    return message;
}

// The result of read_members is ignored on purpose of getting an id from broken text:
// {"id":7,"x":} still yields 7. An id that is not a number is passed over, and of several numeric
// ones the last wins.
std::optional<JsonValue> readable_message_id(std::string_view text) {
    json::TextReader r(text);
    if (r.peek_ws() != '{') return std::nullopt;
    std::optional<JsonValue> id;
    r.read_members([&](std::string_view key) {
        const bool is_id = key == "id";
        if (!r.object_colon()) return false;
        if (!is_id) return r.skip_value();
        JsonValue v;
        if (!r.read_value(v)) return false;
        if (v.is_number()) id = std::move(v);
        return true;
    });
    return id;
}

}  // namespace nuvrel_app_lib
