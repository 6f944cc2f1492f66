// Content items of tool results and prompt messages, and the content of a resource.
//
// A content item is tagged by its "type" member, which may stand anywhere among the
// keys. An item read from a server keeps the value it came as and is written back as that
// value, members beside its own fields included; an item of a type this model does not know
// (a resource_link, a later kind) or whose fields do not read is kept as Other, so it never
// fails the result it is part of and reaches the agent as the server sent it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/schema.hpp"
#include "json/value.hpp"

namespace nuvrel_core::mcp {

struct ResourceContent {
    std::string uri;
    std::optional<std::string> mime_type;
    std::optional<std::string> text;
    std::optional<std::string> blob;  // base64

    bool operator==(const ResourceContent&) const = default;
};

// The members of the item kinds this model reads.
struct ContentFields {
    enum class Kind { Text, Image, Audio, Resource, Other };
    Kind kind = Kind::Text;
    std::string text;          // Text
    std::string data;          // Image, Audio: base64
    std::string mime_type;     // Image, Audio
    ResourceContent resource;  // Resource
};

struct ContentItem : ContentFields {
    // The item as the server sent it (null for an item made here); Other has only this.
    json::JsonValue raw;

    static ContentItem make_text(std::string text) {
        ContentItem c;
        c.kind = Kind::Text;
        c.text = std::move(text);
        return c;
    }
    static ContentItem make_image(std::string data, std::string mime_type) {
        ContentItem c;
        c.kind = Kind::Image;
        c.data = std::move(data);
        c.mime_type = std::move(mime_type);
        return c;
    }

    // Only the members of the item's own variant count.
    bool operator==(const ContentItem& o) const {
        if (kind != o.kind) return false;
        switch (kind) {
            case Kind::Text:
                return text == o.text;
            case Kind::Image:
            case Kind::Audio:
                return data == o.data && mime_type == o.mime_type;
            case Kind::Resource:
                return resource == o.resource;
            case Kind::Other:
                return raw == o.raw;
        }
        return false;
    }
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

template <>
struct Record<mcp::ResourceContent> {
    using T = mcp::ResourceContent;
    static constexpr std::string_view name = "ResourceContent";
    static constexpr auto members = std::make_tuple(
        field("uri", &T::uri), field("mimeType", &T::mime_type, skip_if_none),
        field("text", &T::text, skip_if_none), field("blob", &T::blob, skip_if_none));
};

template <>
struct InternalEnum<mcp::ContentFields> {
    using T = mcp::ContentFields;
    static constexpr std::string_view name = "ContentItem";
    static constexpr std::string_view tag = "type";
    static constexpr auto variants = std::make_tuple(
        struct_variant("text", "ContentItem::Text", field("text", &T::text)),
        struct_variant("image", "ContentItem::Image", field("data", &T::data),
                       field("mimeType", &T::mime_type)),
        struct_variant("audio", "ContentItem::Audio", field("data", &T::data),
                       field("mimeType", &T::mime_type)),
        struct_variant("resource", "ContentItem::Resource", field("resource", &T::resource)));
};

template <>
struct Codec<mcp::ContentItem> {
    static void keep(const JsonValue& v, mcp::ContentItem& out) {
        ValueReader fields;
        if (!Codec<mcp::ContentFields>::read(fields, v, out)) {
            static_cast<mcp::ContentFields&>(out) = {};
            out.kind = mcp::ContentItem::Kind::Other;
        }
        out.raw = v;
    }
    static bool read(TextReader& r, mcp::ContentItem& out) {
        JsonValue v;
        if (!r.read_value(v)) return false;
        keep(v, out);
        return true;
    }
    static bool read(ValueReader&, const JsonValue& v, mcp::ContentItem& out) {
        keep(v, out);
        return true;
    }
    template <class W>
    static void write(W& w, const mcp::ContentItem& v) {
        if (v.raw.is_null() && v.kind != mcp::ContentItem::Kind::Other)
            Codec<mcp::ContentFields>::write(w, v);
        else
            w.value(v.raw);
    }
};

}  // namespace nuvrel_core::json
