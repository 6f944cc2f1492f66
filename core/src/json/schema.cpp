#include "json/schema.hpp"

namespace nuvrel_core::json {
namespace detail {

bool match_variant(std::string_view name, std::span<const std::string_view> names,
                   std::size_t& idx) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            idx = i;
            return true;
        }
    }
    return false;
}

bool read_variant_name(TextReader& r, std::span<const std::string_view> names, std::size_t& idx) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '"') return r.invalid_type("variant identifier");
    r.eat();
    std::string_view s;
    if (!r.parse_string(s)) return false;
    if (match_variant(s, names, idx)) return true;
    r.custom(msg::unknown_variant(s, names));
    r.fix_position();
    return false;
}

bool value_variant_name(ValueReader& r, const JsonValue& v, std::span<const std::string_view> names,
                        std::size_t& idx) {
    const auto* s = v.as_string();
    if (!s) return r.invalid_type(v, "variant identifier");
    if (match_variant(*s, names, idx)) return true;
    return r.fail(msg::unknown_variant(*s, names));
}

bool end_enum_object(TextReader& r) {
    int c = r.peek_ws();
    if (c == '}') {
        r.eat();
        return true;
    }
    return r.error_here(c < 0 ? Syntax::EofObject : Syntax::ExpectedValue);
}

bool read_unit_text(TextReader& r) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c == 'n') {
        r.eat();
        if (r.parse_ident("ull")) return true;
        r.fix_position();
        return false;
    }
    return r.invalid_type("unit");
}

bool gather_tagged_text(TextReader& r, std::string_view tag, std::string_view expecting,
                        std::span<const std::string_view> names, std::size_t& idx,
                        Content& content) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c == '{') {
        if (!r.enter()) return false;
        r.eat();
        bool ok = true;
        bool has_tag = false;
        bool first = true;
        for (;;) {
            bool has = false;
            std::string_view key;
            if (!r.next_key(first, has, key)) {
                ok = false;
                break;
            }
            if (!has) break;
            if (key == tag) {
                if (has_tag) {
                    ok = r.custom(msg::duplicate_field(tag));
                    break;
                }
                if (!r.object_colon() || !read_variant_name(r, names, idx)) {
                    ok = false;
                    break;
                }
                has_tag = true;
                continue;
            }
            std::string k(key);
            JsonValue v;
            if (!r.object_colon() || !r.read_value(v)) {
                ok = false;
                break;
            }
            content.map.emplace_back(std::move(k), std::move(v));
        }
        if (ok && !has_tag) ok = r.custom(msg::missing_field(tag));
        r.leave();
        bool closed = r.end_map();
        ok = ok && closed;
        if (!ok) r.fix_position();
        return ok;
    }
    if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        content.is_seq = true;
        bool first = true;
        bool has = false;
        bool ok = r.next_element(first, has);
        if (ok && !has) ok = r.custom(msg::missing_field(tag));
        if (ok) ok = read_variant_name(r, names, idx);
        while (ok) {
            if (!r.next_element(first, has)) {
                ok = false;
                break;
            }
            if (!has) break;
            content.seq.emplace_back();
            if (!r.read_value(content.seq.back())) ok = false;
        }
        r.leave();
        bool closed = r.end_seq();
        ok = ok && closed;
        if (!ok) r.fix_position();
        return ok;
    }
    return r.invalid_type(expecting);
}

bool gather_tagged_value(ValueReader& r, const JsonValue& v, std::string_view tag,
                         std::string_view expecting, std::span<const std::string_view> names,
                         std::size_t& idx, Content& content) {
    if (const auto* o = v.as_object()) {
        bool has_tag = false;
        for (const auto& [k, e] : *o) {
            if (k == tag) {
                if (!value_variant_name(r, e, names, idx)) return false;
                has_tag = true;
            } else {
                content.map.emplace_back(k, e);
            }
        }
        if (!has_tag) return r.fail(msg::missing_field(tag));
        return true;
    }
    if (const auto* a = v.as_array()) {
        if (a->empty()) return r.fail(msg::missing_field(tag));
        if (!value_variant_name(r, (*a)[0], names, idx)) return false;
        content.is_seq = true;
        content.seq.assign(a->begin() + 1, a->end());
        return true;
    }
    return r.invalid_type(v, expecting);
}

// --- numbers ---------------------------------------------------------------

bool read_unsigned(TextReader& r, uint64_t max, std::string_view expected, uint64_t& out) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
    Number n;
    if (!r.parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= max) {
                out = n.u;
                return true;
            }
            r.custom(msg::invalid_value(found::integer(n.u), expected));
            break;
        case Number::Kind::Signed:
            r.custom(msg::invalid_value(found::integer(n.i), expected));
            break;
        case Number::Kind::Float:
            r.custom(msg::invalid_type(found::floating(n.f), expected));
            break;
    }
    r.fix_position();
    return false;
}

bool read_unsigned(ValueReader& r, const JsonValue& v, uint64_t max, std::string_view expected,
                   uint64_t& out) {
    switch (v.type()) {
        case JsonValue::Type::Unsigned: {
            uint64_t u = std::get<uint64_t>(v.data());
            if (u <= max) {
                out = u;
                return true;
            }
            return r.fail(msg::invalid_value(found::integer(u), expected));
        }
        case JsonValue::Type::Signed:
            return r.fail(
                msg::invalid_value(found::integer(std::get<int64_t>(v.data())), expected));
        case JsonValue::Type::Float:
            return r.fail(msg::invalid_type(found::floating(std::get<double>(v.data())), expected));
        default:
            return r.invalid_type(v, expected);
    }
}

bool read_signed(TextReader& r, int64_t min, int64_t max, std::string_view expected, int64_t& out) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(expected);
    Number n;
    if (!r.parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= static_cast<uint64_t>(max)) {
                out = static_cast<int64_t>(n.u);
                return true;
            }
            r.custom(msg::invalid_value(found::integer(n.u), expected));
            break;
        case Number::Kind::Signed:
            if (n.i >= min && n.i <= max) {
                out = n.i;
                return true;
            }
            r.custom(msg::invalid_value(found::integer(n.i), expected));
            break;
        case Number::Kind::Float:
            r.custom(msg::invalid_type(found::floating(n.f), expected));
            break;
    }
    r.fix_position();
    return false;
}

bool read_signed(ValueReader& r, const JsonValue& v, int64_t min, int64_t max,
                 std::string_view expected, int64_t& out) {
    switch (v.type()) {
        case JsonValue::Type::Unsigned: {
            uint64_t u = std::get<uint64_t>(v.data());
            if (u <= static_cast<uint64_t>(max)) {
                out = static_cast<int64_t>(u);
                return true;
            }
            return r.fail(msg::invalid_value(found::integer(u), expected));
        }
        case JsonValue::Type::Signed: {
            int64_t i = std::get<int64_t>(v.data());
            if (i >= min && i <= max) {
                out = i;
                return true;
            }
            return r.fail(msg::invalid_value(found::integer(i), expected));
        }
        case JsonValue::Type::Float:
            return r.fail(msg::invalid_type(found::floating(std::get<double>(v.data())), expected));
        default:
            return r.invalid_type(v, expected);
    }
}

bool read_f64(TextReader& r, double& out) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("f64");
    Number n;
    if (!r.parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            out = static_cast<double>(n.u);
            break;
        case Number::Kind::Signed:
            out = static_cast<double>(n.i);
            break;
        case Number::Kind::Float:
            out = n.f;
            break;
    }
    return true;
}

bool read_f64(ValueReader& r, const JsonValue& v, double& out) {
    auto d = v.as_f64();
    if (!d) return r.invalid_type(v, "f64");
    out = *d;
    return true;
}

// --- containers --------------------------------------------------------------

bool seq_begin(TextReader& r) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    r.eat();
    return true;
}

bool seq_finish(TextReader& r, bool ok) {
    r.leave();
    bool closed = r.end_seq();
    ok = ok && closed;
    if (!ok) r.fix_position();
    return ok;
}

std::size_t count_elements(const TextReader& r) {
    TextReader probe(r.text().substr(r.pos()));
    std::size_t n = 0;
    bool first = true;
    for (;;) {
        bool has = false;
        if (!probe.next_element(first, has)) return 0;
        if (!has) return n;
        if (!probe.skip_value()) return 0;
        ++n;
    }
}

bool map_begin(TextReader& r) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    r.eat();
    return true;
}

bool map_finish(TextReader& r, bool ok) {
    r.leave();
    bool closed = r.end_map();
    ok = ok && closed;
    if (!ok) r.fix_position();
    return ok;
}

}  // namespace detail

bool Codec<bool>::read(TextReader& r, bool& out) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c == 't' || c == 'f') {
        r.eat();
        if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
        out = c == 't';
        return true;
    }
    return r.invalid_type("a boolean");
}

bool Codec<bool>::read(ValueReader& r, const JsonValue& v, bool& out) {
    auto b = v.as_bool();
    if (!b) return r.invalid_type(v, "a boolean");
    out = *b;
    return true;
}

bool Codec<std::string>::read(TextReader& r, std::string& out) {
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    if (c != '"') return r.invalid_type("a string");
    r.eat();
    std::string_view s;
    if (!r.parse_string(s)) return false;
    out.assign(s);
    return true;
}

bool Codec<std::string>::read(ValueReader& r, const JsonValue& v, std::string& out) {
    const auto* s = v.as_string();
    if (!s) return r.invalid_type(v, "a string");
    out = *s;
    return true;
}

bool Codec<std::vector<uint8_t>>::read(TextReader& r, std::vector<uint8_t>& out) {
    if (!detail::seq_begin(r)) return false;
    bool first = true;
    bool ok = true;
    for (;;) {
        bool has = false;
        if (!r.next_element(first, has)) {
            ok = false;
            break;
        }
        if (!has) break;
        uint64_t v = 0;
        if (!detail::read_unsigned(r, 255, "u8", v)) {
            ok = false;
            break;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return detail::seq_finish(r, ok);
}

bool Codec<std::vector<uint8_t>>::read(ValueReader& r, const JsonValue& v,
                                       std::vector<uint8_t>& out) {
    const auto* a = v.as_array();
    if (!a) return r.invalid_type(v, "a sequence");
    out.reserve(a->size());
    for (const auto& e : *a) {
        uint64_t b = 0;
        if (!detail::read_unsigned(r, e, 255, "u8", b)) return false;
        out.push_back(static_cast<uint8_t>(b));
    }
    return true;
}

}  // namespace nuvrel_core::json
