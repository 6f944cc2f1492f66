// Content items of tool results and prompt messages, and the content of a resource.
//
// A content item is tagged by its "type" member, which may stand anywhere among the
// keys; members a server adds beside the item's own fields are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/schema.hpp"

namespace nuvrel_core::mcp {

struct ResourceContent {
    std::string uri;
    std::optional<std::string> mime_type;
    std::optional<std::string> text;
    std::optional<std::string> blob;  // base64

    bool operator==(const ResourceContent&) const = default;
};

struct ContentItem {
    enum class Kind { Text, Image, Audio, Resource };
    Kind kind = Kind::Text;
    std::string text;          // Text
    std::string data;          // Image, Audio: base64
    std::string mime_type;     // Image, Audio
    ResourceContent resource;  // Resource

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
struct InternalEnum<mcp::ContentItem> {
    using T = mcp::ContentItem;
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

}  // namespace nuvrel_core::json
