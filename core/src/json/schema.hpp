// Declarative record schemas: a record is declared once and that one declaration
// drives reading from the object form, reading from the array form, and writing
// (compact, pretty, or into a JsonValue), so the readers and writers cannot drift.
//
// Declaring a record (next to the struct, in the struct's namespace or any other;
// the specialization lives in nuvrel_core::json):
//
//   struct Rule { uint16_t local_port = 0; std::string remote_host; };
//   struct Profile {
//       std::string id;
//       std::optional<std::string> key_path;    // absent or null -> none, written as null
//       bool credential_stored = false;         // `defaulted`: absent -> the value above
//       std::vector<Rule> rules;
//       std::optional<std::string> gateway_id;  // skip_if_none: left out when none
//   };
//   template <> struct nuvrel_core::json::Record<Rule> {
//       static constexpr std::string_view name = "Rule";
//       static constexpr auto members = std::make_tuple(
//           field("local_port", &Rule::local_port), field("remote_host", &Rule::remote_host));
//   };
//   template <> struct nuvrel_core::json::Record<Profile> {
//       static constexpr std::string_view name = "Profile";
//       static constexpr auto members = std::make_tuple(
//           field("id", &Profile::id),
//           field("key_path", &Profile::key_path),
//           field("credential_stored", &Profile::credential_stored, defaulted),
//           field("rules", &Profile::rules),
//           field("gateway_id", &Profile::gateway_id, defaulted | skip_if_none));
//   };
//
//   Result<Profile, JsonError> p = json::read<Profile>(text);     // from text, positions
//   Result<std::vector<Profile>, JsonError> l = json::read<std::vector<Profile>>(text);
//   Result<Profile, JsonError> q = json::from_value<Profile>(value); // command arguments
//   std::string c = json::write(profile);                          // compact
//   std::string p2 = json::write_pretty(list);                     // store files
//   JsonValue v = json::to_value(profile);                         // members key-sorted
//   std::string s = json::write_sorted(profile);                   // compact, key-sorted
//
// Read rules: a member is required unless it is std::optional (absent -> none in the
// object form; still required, as null, in the array form) or marked `defaulted`
// (absent -> the member's value in a default-constructed record, in both forms).
// Write rules: always (none as null), `skip_if_none`, `skip_if_empty`.
//
// Enums:
//   enum class Kind { TcpProxy, ProxyJump };      // plain: written as the bare name
//   template <> struct json::Enum<Kind> {
//       static constexpr std::string_view name = "Kind";
//       static constexpr std::array<std::string_view, 2> names = {"tcp_proxy", "proxy_jump"};
//   };
//   Data-carrying enums are a struct with an enum member `kind` (the variant, numbered
//   in declaration order) and the data members of every variant side by side:
//   struct State { enum class Kind { Running, Failed } kind{}; std::string message; };
//   template <> struct json::TaggedEnum<State> {    // externally tagged: "Running", {"Failed":"x"}
//       static constexpr std::string_view name = "State";
//       static constexpr auto variants = std::make_tuple(
//           unit("Running"), newtype("Failed", &State::message));
//   };
//   template <> struct json::InternalEnum<Auth> {   // {"type":"password","password":"x"}
//       static constexpr std::string_view name = "Auth";
//       static constexpr std::string_view tag = "type";
//       static constexpr auto variants = std::make_tuple(
//           struct_variant("password", "Auth::Password", field("password", &Auth::password)),
//           unit("none"));
//   };
//   Untagged enums are a std::variant whose alternatives are tried in order:
//   template <> struct json::Untagged<std::variant<uint64_t, std::string>> {
//       static constexpr std::string_view name = "Id";
//   };
//
// A custom kind: specialize json::Codec<T> with
//   static bool read(TextReader&, T&);                     // out is value-initialized
//   static bool read(ValueReader&, const JsonValue&, T&);
//   template <class W> static void write(W&, const T&);   // W: TextWriter or ValueWriter
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace nuvrel_core::json {

// ---------------------------------------------------------------------------
// Declarations to specialize

template <class T>
struct Codec;
// Left empty so that the concepts further down find no `name` or `members` and answer false for a
// type without a specialization. Codec, by contrast, has no primary definition, so using a type
// with no codec fails to compile.
template <class T>
struct Record {};
// An enumerator's number is its index in `names`, both when reading and when writing. Enumerators
// must therefore run from 0 without gaps, in the same order as the array.
template <class E>
struct Enum {};
// The position in `variants` is cast to and from `kind`, so reordering one without the other
// changes which variant a name stands for, and nothing here detects it.
template <class T>
struct TaggedEnum {};
// Takes unit and struct variants. The members share one object with the tag, so a newtype payload
// would have no key, and reading one is refused at compile time.
template <class T>
struct InternalEnum {};
// Declaring `name` is what switches the std::variant codec on. The name itself appears in the
// message given when no alternative reads.
template <class V>
struct Untagged {};

enum class ReadRule : uint8_t { Required, Default };
enum class WriteRule : uint8_t { Always, SkipIfNone, SkipIfEmpty };

// The two axes are independent: `read` decides what an absent member means, `write` when a member
// is left out. Plain `field(key, ptr)` gets a required member that is written unconditionally.
struct Rules {
    ReadRule read = ReadRule::Required;
    WriteRule write = WriteRule::Always;
};
// Default on either side wins for reading. For writing, the left operand wins unless it is Always,
// so `defaulted | skip_if_none` gives {Default, SkipIfNone}, while `skip_if_none | skip_if_empty`
// keeps SkipIfNone and drops the right-hand rule.
constexpr Rules operator|(Rules a, Rules b) {
    return {a.read == ReadRule::Default || b.read == ReadRule::Default ? ReadRule::Default
                                                                       : ReadRule::Required,
            a.write != WriteRule::Always ? a.write : b.write};
}
// Each of these constants changes one axis and leaves the other at its neutral value, which is
// what lets operator| combine them in either order.
inline constexpr Rules defaulted{ReadRule::Default, WriteRule::Always};
inline constexpr Rules skip_if_none{ReadRule::Required, WriteRule::SkipIfNone};
inline constexpr Rules skip_if_empty{ReadRule::Required, WriteRule::SkipIfEmpty};

// One row of a record's member table. The readers and writers recover the member's type from the
// `type` alias and use it to choose the Codec, so the table needs no type names of its own.
template <class T, class M>
struct Field {
    using owner = T;
    using type = M;
    // A view, so the characters must outlive the table. String literals in a static constexpr
    // table do.
    std::string_view key;
    M T::*ptr;
    Rules rules;
};
// T and M are deduced from the member pointer. For a member inherited from a base, T is the base,
// and `out.*ptr` still works on the derived record.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*ptr, Rules rules = {}) {
    return {key, ptr, rules};
}

struct UnitVariant {
    std::string_view name;
};
// A variant whose payload is the value of a single member, with no member key in the JSON: the
// value stands directly under the variant name.
template <class T, class M>
struct NewtypeVariant {
    std::string_view name;
    M T::*ptr;
};
// A variant with its own member table. The fields point into the same struct as those of the other
// variants, so two variants may share a member.
template <class... F>
struct StructVariant {
    std::string_view name;
    // "Enum::Variant", used in the expectation texts.
    std::string_view qualified;
    std::tuple<F...> fields;
};
constexpr UnitVariant unit(std::string_view name) {
    return {name};
}
template <class T, class M>
constexpr NewtypeVariant<T, M> newtype(std::string_view name, M T::*ptr) {
    return {name, ptr};
}
// The fields are copied into the tuple by value, so the result holds no references to the
// arguments and can be stored in a static constexpr table.
template <class... F>
constexpr StructVariant<F...> struct_variant(std::string_view name, std::string_view qualified,
                                             F... fields) {
    return {name, qualified, std::tuple<F...>(fields...)};
}

// Tests that the specialization has both parts, so a half-finished Record does not select the
// record codec and the type is left without one.
template <class T>
concept IsRecord = requires {
    Record<T>::name;
    Record<T>::members;
};
// The std::is_enum_v test keeps this apart from the data-carrying enums, which are structs with a
// `kind` member and use the two concepts below.
template <class T>
concept IsPlainEnum = std::is_enum_v<T> && requires {
    Enum<T>::names;
};
template <class T>
concept IsTaggedEnum = requires {
    TaggedEnum<T>::variants;
};
template <class T>
concept IsInternalEnum = requires {
    InternalEnum<T>::variants;
    InternalEnum<T>::tag;
};

// ---------------------------------------------------------------------------
// Entry points

template <class T>
Result<T, JsonError> read(std::string_view text) {
    TextReader r(text);
    // Value-initialized so that member initializers are in place before parsing. A `defaulted`
    // member that is absent keeps exactly this value.
    T out{};
    // The order matters: end_document runs after a value has been read in full, and its failure
    // rejects the text even though `out` is already filled.
    if (!Codec<T>::read(r, out) || !r.end_document()) {
        // Must come before take_error, which hands the error out of the reader.
        r.fix_position();
        return unexpected(r.take_error());
    }
    return out;
}

// Works like read, but on a parsed tree, so there is no end-of-document check and no position to
// fix. The tree is left unchanged, and a failed read discards the partly filled `out`.
template <class T>
Result<T, JsonError> from_value(const JsonValue& v) {
    ValueReader r;
    T out{};
    if (!Codec<T>::read(r, v, out)) return unexpected(r.take_error());
    return out;
}

// The common path of write and write_pretty, which differ in the layout they pass. Call it
// directly to supply your own string.
template <class T>
void write_to(std::string& out, const T& v, Layout layout = Layout::Compact) {
    TextWriter w(out, layout);
    Codec<T>::write(w, v);
}

template <class T>
std::string write(const T& v) {
    std::string out;
    write_to(out, v, Layout::Compact);
    return out;
}

template <class T>
std::string write_pretty(const T& v) {
    std::string out;
    write_to(out, v, Layout::Pretty);
    return out;
}

// Runs the same Codec::write as the text output, with a ValueWriter in place of the TextWriter, so
// the skip rules apply here too.
template <class T>
JsonValue to_value(const T& v) {
    ValueWriter w;
    Codec<T>::write(w, v);
    return w.take();
}

// Compact text with every object's members sorted by key (as a record turned
// into a JsonValue first comes out).
template <class T>
std::string write_sorted(const T& v) {
    // Goes through a whole JsonValue tree, so it costs more than write, which emits record members
    // in declaration order.
    return to_string(to_value(v));
}

// ---------------------------------------------------------------------------
// Machinery

namespace detail {

// Matches the exact type std::optional<M>, so callers pass the bare member type. A const or
// reference type would answer false.
template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// The index travels as an integral_constant, so its value is part of the argument's type and also
// converts to a plain size_t. The comma fold runs strictly left to right, which makes declaration
// order the output order.
template <class Tuple, class Fn, std::size_t... I>
constexpr void for_each_impl(const Tuple& t, Fn& fn, std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
// fn(index constant, element) for every element.
template <class Tuple, class Fn>
constexpr void for_each(const Tuple& t, Fn&& fn) {
    // `fn` is passed on as an lvalue, not forwarded, because it is called once per element and
    // must not be moved from.
    for_each_impl(t, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// An empty tuple yields true, so a record without members passes the checks built on this.
template <class Tuple, class Fn, std::size_t... I>
bool all_of_impl(const Tuple& t, Fn& fn, std::index_sequence<I...>) {
    return (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)) && ...);
}
// Stops at the first element for which fn returns false.
template <class Tuple, class Fn>
bool all_of(const Tuple& t, Fn&& fn) {
    return all_of_impl(t, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Turns a runtime index into a call with the element's static type. The fold stops at the match
// because the comma expression yields true there, whatever fn returned; fn's own answer is kept in
// `result`. An index past the end calls nothing and returns false.
template <class Tuple, class Fn, std::size_t... I>
bool with_index_impl(const Tuple& t, std::size_t idx, Fn& fn, std::index_sequence<I...>) {
    bool result = false;
    (void)((idx == I ? (result = fn(std::get<I>(t)), true) : false) || ...);
    return result;
}
// fn(element idx).
template <class Tuple, class Fn>
bool with_index(const Tuple& t, std::size_t idx, Fn&& fn) {
    return with_index_impl(t, idx, fn, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Returns the tuple size when no key matches, which callers compare with N. With fields local_port
// and remote_host, "remote_host" gives 1 and "other" gives 2. The search is linear.
template <class Fields>
std::size_t find_key(const Fields& fields, std::string_view key) {
    std::size_t found = std::tuple_size_v<Fields>;
    // for_each cannot stop early, so the test on `found` is what makes the first match win and
    // spares the later string comparisons.
    for_each(fields, [&](auto i, const auto& f) {
        if (found == std::tuple_size_v<Fields> && f.key == key) found = i;
    });
    return found;
}

// "struct X" / "struct variant X::Y".
struct What {
    // Kept as two views so a What can be a compile-time constant. The joined string is built by
    // str() when an error needs it.
    std::string_view prefix;
    std::string_view name;
    std::string str() const {
        std::string s(prefix);
        s.append(name);
        return s;
    }
};

// Settles the members an object did not mention; bit i of `seen` is set when field i was read.
// With three fields and seen = 0b101, only field 1 is examined. The first missing required member
// in declaration order is reported through `fail`, whose false result ends the loop.
template <class T, class Fields>
bool finish_missing(T& out, const Fields& fields, uint64_t seen, auto&& fail) {
    return all_of(fields, [&](auto i, const auto& f) {
        if (seen >> i & 1) return true;
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        // Tested before the optional case: a `defaulted` optional keeps its initializer, while a
        // plain optional is cleared below.
        if (f.rules.read == ReadRule::Default) return true;
        // The reset is needed because the record's own initializer may have given the optional a
        // value; an absent member has to come out as none regardless.
        if constexpr (is_optional<M>::value) {
            (out.*f.ptr).reset();
            return true;
        } else {
            return fail(msg::missing_field(f.key));
        }
    });
}

// --- text ------------------------------------------------------------------

template <class T, class Fields>
bool struct_map_text(TextReader& r, T& out, const Fields& fields) {
    // N doubles as the "unknown key" answer of find_key.
    constexpr std::size_t N = std::tuple_size_v<Fields>;
    // `seen` has one bit per field in a uint64_t, and shifting it by 64 or more would be
    // undefined.
    static_assert(N <= 64, "at most 64 members");
    // The caller has already eaten the opening brace and calls end_map after this returns, so this
    // function deals with the members alone.
    uint64_t seen = 0;
    bool first = true;
    for (;;) {
        bool has = false;
        std::string_view key;
        if (!r.next_key(first, has, key)) return false;
        if (!has) break;
        std::size_t idx = find_key(fields, key);
        // Unknown members are ignored, so older code can read newer data. Their value still has to
        // be skipped to reach the next key, and a failure in doing so fails the read.
        if (idx == N) {
            if (!r.object_colon() || !r.skip_value()) return false;
            continue;
        }
        // A repeated known member is an error. Unknown keys never set a bit, so they may repeat.
        // The test uses `key` before the reader moves on to the colon and the value.
        if (seen >> idx & 1) return r.custom(msg::duplicate_field(key));
        seen |= uint64_t{1} << idx;
        if (!r.object_colon()) return false;
        // The runtime index becomes the field's static type here, so the matching Codec is chosen
        // at compile time and writes straight into the member.
        bool ok = with_index(fields, idx, [&](const auto& f) {
            using M = typename std::remove_cvref_t<decltype(f)>::type;
            return Codec<M>::read(r, out.*f.ptr);
        });
        if (!ok) return false;
    }
    // Reached once the object has no more keys; before that point an absent member could still
    // turn up.
    return finish_missing(out, fields, seen, [&](std::string m) { return r.custom(std::move(m)); });
}

template <class T, class Fields>
bool struct_seq_text(TextReader& r, T& out, const Fields& fields, What what) {
    constexpr std::size_t N = std::tuple_size_v<Fields>;
    // Both flags live outside the lambda because they carry state from one field to the next.
    bool first = true;
    bool ended = false;
    return all_of(fields, [&](auto i, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        bool has = false;
        // Once the array has ended, next_element is not called again. The remaining fields then
        // fall through with `has` false and are judged by their read rule.
        if (!ended) {
            if (!r.next_element(first, has)) return false;
            if (!has) ended = true;
        }
        if (!has) {
            if (f.rules.read == ReadRule::Default) return true;
            // For a two-field Rule read from [8080], field 0 takes 8080 and field 1 finds nothing,
            // so the error carries length 1 against "struct Rule" with 2 elements.
            return r.custom(msg::invalid_length(i, msg::with_elements(what.str(), N)));
        }
        return Codec<M>::read(r, out.*f.ptr);
    });
}

template <class T, class Fields>
bool read_struct_text(TextReader& r, T& out, const Fields& fields, What what) {
    // The first non-blank character chooses the form: '{' reads by key, '[' by position. A
    // negative value means the text has ended, which gets its own error instead of a type
    // mismatch.
    int c = r.peek_ws();
    if (c < 0) return r.peek_error(Syntax::EofValue);
    bool ok;
    if (c == '{') {
        // enter may refuse, and then nothing has been eaten. Once it succeeds, leave must run on
        // both the success and the failure path, which is why the result is held in `ok` and not
        // returned at once.
        if (!r.enter()) return false;
        r.eat();
        ok = struct_map_text(r, out, fields);
        r.leave();
        // Called on its own line so that it runs even after the members failed; placed directly in
        // the && it would be skipped.
        bool closed = r.end_map();
        ok = ok && closed;
    } else if (c == '[') {
        if (!r.enter()) return false;
        r.eat();
        ok = struct_seq_text(r, out, fields, what);
        r.leave();
        bool closed = r.end_seq();
        ok = ok && closed;
    } else {
        return r.invalid_type(what.str());
    }
    // Covers failures from inside the braces or brackets. A refused enter and a wrong type have
    // returned earlier.
    if (!ok) r.fix_position();
    return ok;
}

// --- value -----------------------------------------------------------------

template <class T, class Fields, class Pairs>
bool struct_map_value(ValueReader& r, T& out, const Fields& fields, const Pairs& pairs) {
    // `Pairs` is a template parameter because two containers come through here: the object of a
    // JsonValue and the vector of pairs in Content.
    constexpr std::size_t N = std::tuple_size_v<Fields>;
    uint64_t seen = 0;
    for (const auto& pair : pairs) {
        // Named references rather than a structured binding: clang 14 cannot capture one.
        const auto& k = pair.first;
        const auto& v = pair.second;
        std::size_t idx = find_key(fields, k);
        // An unknown member is passed over without looking at its value.
        if (idx == N) continue;
        // A vector of pairs does not itself rule out repeated keys, so the check is needed here as
        // in the text reader.
        if (seen >> idx & 1) return r.fail(msg::duplicate_field(k));
        seen |= uint64_t{1} << idx;
        bool ok = with_index(fields, idx, [&](const auto& f) {
            using M = typename std::remove_cvref_t<decltype(f)>::type;
            return Codec<M>::read(r, v, out.*f.ptr);
        });
        if (!ok) return false;
    }
    return finish_missing(out, fields, seen, [&](std::string m) { return r.fail(std::move(m)); });
}

// Reads members by position; `consumed` is the number of elements taken.
template <class T, class Fields>
bool struct_seq_value(ValueReader& r, T& out, const Fields& fields, const JsonArray& a, What what,
                      std::size_t& consumed) {
    constexpr std::size_t N = std::tuple_size_v<Fields>;
    // While elements last, `consumed` equals the field index. It is reported back so the caller
    // can tell whether the array had more elements than the record has fields.
    consumed = 0;
    return all_of(fields, [&](auto i, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        if (consumed >= a.size()) {
            if (f.rules.read == ReadRule::Default) return true;
            return r.fail(msg::invalid_length(i, msg::with_elements(what.str(), N)));
        }
        return Codec<M>::read(r, a[consumed++], out.*f.ptr);
    });
}

template <class T, class Fields>
bool read_struct_value(ValueReader& r, const JsonValue& v, T& out, const Fields& fields,
                       What what) {
    // Same two forms as in text. A null pointer from as_object or as_array means the value is of
    // another kind, and the last line reports that.
    if (const auto* o = v.as_object()) return struct_map_value(r, out, fields, *o);
    if (const auto* a = v.as_array()) {
        std::size_t consumed = 0;
        if (!struct_seq_value(r, out, fields, *a, what, consumed)) return false;
        // Surplus elements are an error: two fields and an array of three leave consumed at 2, and
        // the message gives length 3.
        if (consumed < a->size())
            return r.fail(msg::invalid_length(a->size(), "fewer elements in array"));
        return true;
    }
    return r.invalid_type(v, what.str());
}

// --- writing -----------------------------------------------------------------

template <class M>
bool skipped(WriteRule rule, const M& m) {
    // The rule is a runtime value, the member type a static one. Where they do not fit, such as
    // skip_if_none on a plain integer, the inner test is compiled out and the member is written.
    if (rule == WriteRule::SkipIfNone) {
        if constexpr (is_optional<M>::value) return !m.has_value();
    } else if (rule == WriteRule::SkipIfEmpty) {
        // Applies to whatever has an empty() method, for example strings, vectors and maps.
        if constexpr (requires { m.empty(); }) return m.empty();
    }
    return false;
}

template <class W, class T, class Fields>
void write_members(W& w, const T& v, const Fields& fields) {
    // Emits keys and values but no braces; callers open and close the object. The internally
    // tagged codec depends on this to put its tag first in the same object.
    for_each(fields, [&](auto, const auto& f) {
        using M = typename std::remove_cvref_t<decltype(f)>::type;
        const M& m = v.*f.ptr;
        // Must precede w.key: once a key is out, a value has to follow it.
        if (skipped(f.rules.write, m)) return;
        w.key(f.key);
        Codec<M>::write(w, m);
    });
}

// --- enums ---------------------------------------------------------------------

template <class V>
constexpr std::string_view variant_name(const V& v) {
    return v.name;
}

template <class Variants, std::size_t... I>
constexpr auto variant_names_impl(const Variants& vs, std::index_sequence<I...>) {
    // Works for mixed variant types because each of them has a `name`. Position i in the array is
    // position i in `variants`, and so also the number of the kind.
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(vs).name...};
}
template <class Variants>
constexpr auto variant_names(const Variants& vs) {
    return variant_names_impl(vs, std::make_index_sequence<std::tuple_size_v<Variants>>{});
}

// Without a definition for other types, anything but the three variant structs in a `variants`
// tuple fails to compile.
template <class V>
struct variant_kind;  // 0 unit, 1 newtype, 2 struct
template <>
struct variant_kind<UnitVariant> : std::integral_constant<int, 0> {};
template <class T, class M>
struct variant_kind<NewtypeVariant<T, M>> : std::integral_constant<int, 1> {};
template <class... F>
struct variant_kind<StructVariant<F...>> : std::integral_constant<int, 2> {};

// A variant name read from text, as a variant identifier.
bool read_variant_name(TextReader& r, std::span<const std::string_view> names, std::size_t& idx);
// A variant name from a JsonValue (must be a string).
bool value_variant_name(ValueReader& r, const JsonValue& v, std::span<const std::string_view> names,
                        std::size_t& idx);
// Takes no reader, so it cannot record an error. A caller that gets false has to raise
// unknown_variant itself.
bool match_variant(std::string_view name, std::span<const std::string_view> names,
                   std::size_t& idx);
// After the variant inside {"Name": ...}: the closing brace.
bool end_enum_object(TextReader& r);
// deserialize_unit: only null.
bool read_unit_text(TextReader& r);

// Holds as long as `kind` is numbered from 0 in the order of `variants`; the number is used
// directly as a tuple index.
template <class T>
auto kind_index(const T& v) {
    return static_cast<std::size_t>(v.kind);
}
template <class T>
void set_kind(T& v, std::size_t i) {
    // The index comes from a lookup among the variant names, so it is within the declared variants
    // when cast.
    v.kind = static_cast<decltype(v.kind)>(i);
}

// Content gathered for an internally tagged enum before its variant is known.
struct Content {
    // Tells which of the two containers below applies; the other one is ignored.
    bool is_seq = false;
    // A vector of pairs, so members can keep their order and repeats; struct_map_value does the
    // duplicate check.
    std::vector<std::pair<std::string, JsonValue>> map;
    // Holds the elements after the tag: they are matched with the variant's fields from index 0,
    // and the tag is not one of those fields.
    JsonArray seq;
};

template <class T, class Variant>
bool read_variant_content(ValueReader& r, T& out, const Variant& var, const Content& c) {
    // Decided at compile time per variant, so a unit variant instantiates no member reading.
    if constexpr (variant_kind<Variant>::value == 0) {
        return true;  // a unit variant takes no members; any are skipped
    } else {
        // Fails the build when a newtype variant is declared for an internally tagged enum and its
        // reader is instantiated.
        static_assert(variant_kind<Variant>::value == 2,
                      "internally tagged variants carry members");
        What what{"struct variant ", var.qualified};
        if (!c.is_seq) return struct_map_value(r, out, var.fields, c.map);
        std::size_t consumed = 0;
        if (!struct_seq_value(r, out, var.fields, c.seq, what, consumed)) return false;
        // Surplus elements are refused. A variant with one field and three gathered elements
        // reports length 3 against "1 element in sequence"; with two fields the wording turns to
        // the plural.
        if (consumed < c.seq.size()) {
            std::string expected = std::to_string(consumed);
            expected += consumed == 1 ? " element in sequence" : " elements in sequence";
            return r.fail(msg::invalid_length(c.seq.size(), expected));
        }
        return true;
    }
}

// Gathers the tag and the other members of an internally tagged enum from text.
bool gather_tagged_text(TextReader& r, std::string_view tag, std::string_view expecting,
                        std::span<const std::string_view> names, std::size_t& idx,
                        Content& content);
// The counterpart for a parsed value. It also delivers the variant index and the remaining
// members, so both sources continue through the same from_content.
bool gather_tagged_value(ValueReader& r, const JsonValue& v, std::string_view tag,
                         std::string_view expecting, std::span<const std::string_view> names,
                         std::size_t& idx, Content& content);

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs of the member kinds

template <>
struct Codec<bool> {
    static bool read(TextReader& r, bool& out);
    static bool read(ValueReader& r, const JsonValue& v, bool& out);
    template <class W>
    static void write(W& w, bool v) {
        w.boolean(v);
    }
};

template <>
struct Codec<std::string> {
    static bool read(TextReader& r, std::string& out);
    static bool read(ValueReader& r, const JsonValue& v, std::string& out);
    template <class W>
    static void write(W& w, const std::string& v) {
        w.string(v);
    }
};

namespace detail {
// Reads an unsigned integer no larger than max; `expected` is "u16", "u64", ...
bool read_unsigned(TextReader& r, uint64_t max, std::string_view expected, uint64_t& out);
// The integer readers work in 64 bits and take the limits as arguments, so one function of each
// kind serves every integer width.
bool read_unsigned(ValueReader& r, const JsonValue& v, uint64_t max, std::string_view expected,
                   uint64_t& out);
bool read_signed(TextReader& r, int64_t min, int64_t max, std::string_view expected, int64_t& out);
bool read_signed(ValueReader& r, const JsonValue& v, int64_t min, int64_t max,
                 std::string_view expected, int64_t& out);
bool read_f64(TextReader& r, double& out);
bool read_f64(ValueReader& r, const JsonValue& v, double& out);

template <class I>
constexpr std::string_view int_name() {
    // The name goes into error texts. `unsigned long long` is listed apart because it is a
    // different type from uint64_t where the latter is `unsigned long`. On the signed side the
    // last branch takes int64_t and `long long` alike.
    if constexpr (std::is_same_v<I, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, unsigned long long>)
        return "u64";
    else if constexpr (std::is_same_v<I, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, int32_t>)
        return "i32";
    else
        return "i64";
}
}  // namespace detail

// bool is excluded because it has its own codec and JSON form. char is excluded without a
// replacement, so a char member does not compile instead of silently becoming a number.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
    static bool read(TextReader& r, I& out) {
        if constexpr (std::is_unsigned_v<I>) {
            uint64_t v = 0;
            // The limit is enforced on the wide value, before narrowing. For uint16_t the maximum
            // is 65535, so 70000 is refused here; a bare cast would have turned it into 4464.
            if (!detail::read_unsigned(r, std::numeric_limits<I>::max(), detail::int_name<I>(), v))
                return false;
            out = static_cast<I>(v);
        } else {
            int64_t v = 0;
            // Both bounds are needed for signed types: int8_t passes -128 and 127.
            if (!detail::read_signed(r, std::numeric_limits<I>::min(),
                                     std::numeric_limits<I>::max(), detail::int_name<I>(), v))
                return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    static bool read(ValueReader& r, const JsonValue& jv, I& out) {
        if constexpr (std::is_unsigned_v<I>) {
            uint64_t v = 0;
            if (!detail::read_unsigned(r, jv, std::numeric_limits<I>::max(), detail::int_name<I>(),
                                       v))
                return false;
            out = static_cast<I>(v);
        } else {
            int64_t v = 0;
            if (!detail::read_signed(r, jv, std::numeric_limits<I>::min(),
                                     std::numeric_limits<I>::max(), detail::int_name<I>(), v))
                return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    template <class W>
    static void write(W& w, I v) {
        // Widening to 64 bits keeps the value and sends the 8-bit types, which are character types
        // in C++, down the number path.
        if constexpr (std::is_unsigned_v<I>)
            w.u64(static_cast<uint64_t>(v));
        else
            w.i64(static_cast<int64_t>(v));
    }
};

// Covers double alone. float meets neither this specialization nor the integral one, so it has no
// codec here.
template <>
struct Codec<double> {
    static bool read(TextReader& r, double& out) { return detail::read_f64(r, out); }
    static bool read(ValueReader& r, const JsonValue& v, double& out) {
        return detail::read_f64(r, v, out);
    }
    template <class W>
    static void write(W& w, double v) {
        w.f64(v);
    }
};

// Passes a JSON value through untouched, for members whose shape is not declared. An explicit null
// is accepted as a value, but an absent member is still missing.
template <>
struct Codec<JsonValue> {
    static bool read(TextReader& r, JsonValue& out) { return r.read_value(out); }
    static bool read(ValueReader&, const JsonValue& v, JsonValue& out) {
        out = v;
        return true;
    }
    template <class W>
    static void write(W& w, const JsonValue& v) {
        w.value(v);
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(TextReader& r, std::optional<T>& out) {
        // null is the one JSON value that starts with 'n', so a single character decides. The rest
        // must then be "ull", and a misspelling such as "nul" fails instead of counting as none.
        if (r.peek_ws() == 'n') {
            r.eat();
            if (!r.parse_ident("ull")) return false;
            out.reset();
            return true;
        }
        // The inner value is created first and read in place. After a failure the optional is left
        // engaged with partial content, which the entry points discard along with the whole
        // result.
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static bool read(ValueReader& r, const JsonValue& v, std::optional<T>& out) {
        // null is taken by the optional before T sees it, so an std::optional<JsonValue> reads
        // null as none, not as a contained null value.
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read(r, v, *out);
    }
    template <class W>
    static void write(W& w, const std::optional<T>& v) {
        // A none reaches this point when the member has no skip_if_none rule; otherwise
        // write_members has already dropped the key.
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
};

namespace detail {
bool seq_begin(TextReader& r);  // '[' (or the invalid-type error for "a sequence")
// Pairs with seq_begin and is called after a failed element too; `ok` passes the outcome of the
// elements on to it.
bool seq_finish(TextReader& r, bool ok);
// After '[': how many elements follow (0 when the array does not scan cleanly;
// the real read then reports the error). Does not move `r`.
std::size_t count_elements(const TextReader& r);
bool map_begin(TextReader& r);  // '{' (or "a map")
// Same contract as seq_finish, for objects.
bool map_finish(TextReader& r, bool ok);
}  // namespace detail

// The most elements a list reserves before reading them. An element of the text can be a
// single byte ("0,") while its record takes hundreds, so a count taken from the input never
// sizes an allocation alone; longer lists grow as they are read.
inline constexpr std::size_t kMaxReservedElements = 1024;

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static bool read(TextReader& r, std::vector<T, A>& out) {
        if (!detail::seq_begin(r)) return false;
        // Other element types skip the counting pass, which reads ahead through the array, and let
        // the vector grow.
        if constexpr (IsRecord<T>) {
            // Records are large: count them first so that a usual list is allocated once
            // instead of being moved through every doubling.
            std::size_t n = detail::count_elements(r);
            // A single element gains nothing from reserving, since the first insertion allocates
            // anyway. A count of 5000 reserves 1024, and the vector grows from there.
            if (n > 1) out.reserve(std::min(n, kMaxReservedElements));
        }
        bool first = true;
        bool ok = true;
        for (;;) {
            bool has = false;
            if (!r.next_element(first, has)) {
                // Leaves the loop instead of returning, so that seq_finish still runs.
                ok = false;
                break;
            }
            if (!has) break;
            // The element is created in the vector and filled there, which avoids a move and gives
            // `defaulted` members their initial values.
            out.emplace_back();
            if (!Codec<T>::read(r, out.back())) {
                ok = false;
                break;
            }
        }
        return detail::seq_finish(r, ok);
    }
    static bool read(ValueReader& r, const JsonValue& v, std::vector<T, A>& out) {
        const auto* a = v.as_array();
        if (!a) return r.invalid_type(v, "a sequence");
        // The size is already known, so no counting is needed and every element type reserves; the
        // same cap applies.
        out.reserve(std::min(a->size(), kMaxReservedElements));
        for (const auto& e : *a) {
            out.emplace_back();
            // There is nothing to close on a parsed tree, so a failure returns at once. The
            // partial list is left in `out`.
            if (!Codec<T>::read(r, e, out.back())) return false;
        }
        return true;
    }
    template <class W>
    static void write(W& w, const std::vector<T, A>& v) {
        w.begin_array();
        for (const auto& e : v)
            Codec<T>::write(w, e);
        w.end_array();
    }
};

// Byte sequences travel as arrays of numbers 0..255.
template <>
struct Codec<std::vector<uint8_t>> {
    static bool read(TextReader& r, std::vector<uint8_t>& out);
    static bool read(ValueReader& r, const JsonValue& v, std::vector<uint8_t>& out);
    template <class W>
    static void write(W& w, const std::vector<uint8_t>& v) {
        // One writer call for the whole sequence, in place of one number call per element as the
        // general vector codec would make.
        w.byte_array(v);
    }
};

namespace detail {
// Shared by the ordered and unordered maps; it relies on nothing but mapped_type, insert_or_assign
// and iteration over pairs.
template <class MapT>
struct MapCodec {
    using V = typename MapT::mapped_type;
    static bool read(TextReader& r, MapT& out) {
        if (!map_begin(r)) return false;
        bool first = true;
        bool ok = true;
        // Declared outside the loop so its buffer is reused from key to key.
        std::string key;
        for (;;) {
            bool has = false;
            std::string_view k;
            if (!r.next_key(first, has, k)) {
                ok = false;
                break;
            }
            if (!has) break;
            // Copied before the reader advances: the key is needed again after the value has been
            // read, and the view from next_key is not relied on for that long.
            key.assign(k);
            if (!r.object_colon()) {
                ok = false;
                break;
            }
            // A new value for each key, so nothing left from the previous entry shows through
            // where a member is absent.
            V value{};
            if (!Codec<V>::read(r, value)) {
                ok = false;
                break;
            }
            out.insert_or_assign(key, std::move(value));  // a repeated key keeps the later value
        }
        return map_finish(r, ok);
    }
    static bool read(ValueReader& r, const JsonValue& v, MapT& out) {
        const auto* o = v.as_object();
        if (!o) return r.invalid_type(v, "a map");
        for (const auto& [k, e] : *o) {
            V value{};
            if (!Codec<V>::read(r, e, value)) return false;
            out.insert_or_assign(k, std::move(value));
        }
        return true;
    }
    template <class W>
    static void write(W& w, const MapT& m) {
        w.begin_object();
        // The output follows the container's iteration order: sorted for std::map, unspecified for
        // std::unordered_map. Use write_sorted where the text has to be reproducible.
        for (const auto& [k, e] : m) {
            w.key(k);
            Codec<V>::write(w, e);
        }
        w.end_object();
    }
};
}  // namespace detail

// Comparator and allocator may be custom, but the key type must be std::string, as JSON keys are
// strings.
template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

// ---------------------------------------------------------------------------
// Records

template <class T>
requires IsRecord<T>
struct Codec<T> {
    // A compile-time constant, joined into text such as "struct Rule" when an error message is
    // made.
    static constexpr detail::What what{"struct ", Record<T>::name};
    static bool read(TextReader& r, T& out) {
        return detail::read_struct_text(r, out, Record<T>::members, what);
    }
    static bool read(ValueReader& r, const JsonValue& v, T& out) {
        return detail::read_struct_value(r, v, out, Record<T>::members, what);
    }
    template <class W>
    static void write(W& w, const T& v) {
        w.begin_object();
        // Members come out in the order of Record<T>::members, not that of the struct, so
        // reordering the table changes the text and also the meaning of the array form.
        detail::write_members(w, v, Record<T>::members);
        w.end_object();
    }
};

// Plain enums: the bare name, or {"name": null} on reading.
template <class E>
requires IsPlainEnum<E>
struct Codec<E> {
    // Returned as a span so the non-template helpers accept name tables of any length.
    static constexpr std::span<const std::string_view> names() { return Enum<E>::names; }
    static bool read(TextReader& r, E& out) {
        int c = r.peek_ws();
        std::size_t idx = 0;
        // Takes the form {"tcp_proxy": null}. The && chain stops at the first failing step, which
        // has then recorded the error.
        if (c == '{') {
            if (!r.enter()) return false;
            r.eat();
            bool ok = detail::read_variant_name(r, names(), idx) && r.object_colon() &&
                      detail::read_unit_text(r);
            // Balances enter on both outcomes. The closing brace is looked for only after the name
            // and the null were read.
            r.leave();
            if (!ok) return false;
            out = static_cast<E>(idx);
            return detail::end_enum_object(r);
        }
        if (c == '"') {
            if (!detail::read_variant_name(r, names(), idx)) return false;
            out = static_cast<E>(idx);
            return true;
        }
        // Anything other than a string or an object is a syntax error here, whereas the value
        // reader below reports it as a wrong type.
        return r.peek_error(c < 0 ? Syntax::EofValue : Syntax::ExpectedValue);
    }
    static bool read(ValueReader& r, const JsonValue& v, E& out) {
        std::size_t idx = 0;
        if (const auto* s = v.as_string()) {
            if (!detail::match_variant(*s, names(), idx))
                return r.fail(msg::unknown_variant(*s, names()));
        } else if (const auto* o = v.as_object()) {
            // Also guards the *o->begin() that follows, which has nothing to refer to in an empty
            // object.
            if (o->size() != 1)
                return r.fail(msg::invalid_value(found::map, "map with a single key"));
            const auto& [k, val] = *o->begin();
            if (!detail::match_variant(k, names(), idx))
                return r.fail(msg::unknown_variant(k, names()));
            // A plain enum carries no data, so the value under the name has to be null.
            if (!val.is_null()) return r.invalid_type(val, "unit");
        } else {
            return r.invalid_type(v, "string or map");
        }
        out = static_cast<E>(idx);
        return true;
    }
    template <class W>
    static void write(W& w, E v) {
        // Precondition: v is one of the enumerators covered by `names`, as its number is used as
        // an index without a check.
        w.string(Enum<E>::names[static_cast<std::size_t>(v)]);
    }
};

// Externally tagged enums with data.
template <class T>
requires IsTaggedEnum<T>
struct Codec<T> {
    static constexpr auto& variants = TaggedEnum<T>::variants;
    // Needs static storage because names() returns a span that points into it.
    static constexpr auto names_array = detail::variant_names(TaggedEnum<T>::variants);
    static constexpr std::span<const std::string_view> names() { return names_array; }

    template <class Var>
    static bool read_payload_text(TextReader& r, T& out, const Var& var) {
        constexpr int kind = detail::variant_kind<Var>::value;
        // Three shapes under {"Name": ...}: null for a unit variant, the member's own JSON for a
        // newtype, and an object or an array of members for a struct variant.
        if constexpr (kind == 0) {
            return detail::read_unit_text(r);
        } else if constexpr (kind == 1) {
            using M = std::remove_cvref_t<decltype(out.*var.ptr)>;
            return Codec<M>::read(r, out.*var.ptr);
        } else {
            return detail::read_struct_text(r, out, var.fields,
                                            detail::What{"struct variant ", var.qualified});
        }
    }
    template <class Var>
    static bool read_payload_value(ValueReader& r, const JsonValue* val, T& out, const Var& var) {
        // `val` is a null pointer when the variant came as a bare string, which is different from
        // a JSON null. A unit variant accepts both; the other kinds need a payload. A newtype
        // passes a JSON null on to its member's codec, so an optional member becomes none.
        constexpr int kind = detail::variant_kind<Var>::value;
        if constexpr (kind == 0) {
            if (val && !val->is_null()) return r.invalid_type(*val, "unit");
            return true;
        } else if constexpr (kind == 1) {
            if (!val) return r.fail(msg::invalid_type(found::unit_variant, "newtype variant"));
            using M = std::remove_cvref_t<decltype(out.*var.ptr)>;
            return Codec<M>::read(r, *val, out.*var.ptr);
        } else {
            if (!val) return r.fail(msg::invalid_type(found::unit_variant, "struct variant"));
            // From a value the members come as an object only.
            if (const auto* o = val->as_object())
                return detail::struct_map_value(r, out, var.fields, *o);
            return r.invalid_type(*val, "struct variant");
        }
    }
    static bool read(TextReader& r, T& out) {
        int c = r.peek_ws();
        std::size_t idx = 0;
        if (c == '{') {
            if (!r.enter()) return false;
            r.eat();
            bool ok = detail::read_variant_name(r, names(), idx) && r.object_colon();
            if (ok) {
                // The kind is set from the name before the payload is read; the payload then fills
                // the variant's own members and the other variants' members keep their initial
                // values.
                detail::set_kind(out, idx);
                ok = detail::with_index(
                    variants, idx, [&](const auto& var) { return read_payload_text(r, out, var); });
            }
            r.leave();
            if (!ok) return false;
            return detail::end_enum_object(r);
        }
        // A bare name is complete for a unit variant. For the others the name is matched first, so
        // a misspelled name is reported as unknown and a correct one as lacking its data.
        if (c == '"') {
            if (!detail::read_variant_name(r, names(), idx)) return false;
            detail::set_kind(out, idx);
            return detail::with_index(variants, idx, [&](const auto& var) {
                constexpr int kind =
                    detail::variant_kind<std::remove_cvref_t<decltype(var)>>::value;
                if constexpr (kind == 0)
                    return true;
                else if constexpr (kind == 1)
                    return r.custom(msg::invalid_type(found::unit_variant, "newtype variant"));
                else
                    return r.custom(msg::invalid_type(found::unit_variant, "struct variant"));
            });
        }
        return r.peek_error(c < 0 ? Syntax::EofValue : Syntax::ExpectedValue);
    }
    static bool read(ValueReader& r, const JsonValue& v, T& out) {
        std::size_t idx = 0;
        // Stays null for the bare-string form and otherwise points into `v`, so nothing is copied.
        const JsonValue* payload = nullptr;
        if (const auto* s = v.as_string()) {
            if (!detail::match_variant(*s, names(), idx))
                return r.fail(msg::unknown_variant(*s, names()));
        } else if (const auto* o = v.as_object()) {
            // Exactly one key, since that key is the variant name; this also makes *o->begin()
            // valid.
            if (o->size() != 1)
                return r.fail(msg::invalid_value(found::map, "map with a single key"));
            const auto& [k, val] = *o->begin();
            if (!detail::match_variant(k, names(), idx))
                return r.fail(msg::unknown_variant(k, names()));
            payload = &val;
        } else {
            return r.invalid_type(v, "string or map");
        }
        detail::set_kind(out, idx);
        return detail::with_index(variants, idx, [&](const auto& var) {
            return read_payload_value(r, payload, out, var);
        });
    }
    template <class W>
    static void write(W& w, const T& v) {
        // The lambda returns true merely to meet with_index's signature, and the result is
        // ignored.
        detail::with_index(variants, detail::kind_index(v), [&](const auto& var) {
            constexpr int kind = detail::variant_kind<std::remove_cvref_t<decltype(var)>>::value;
            if constexpr (kind == 0) {
                // No object around it: a unit variant is written as "Running", the form the string
                // branch of read accepts.
                w.string(var.name);
            } else if constexpr (kind == 1) {
                using M = std::remove_cvref_t<decltype(v.*var.ptr)>;
                w.begin_object();
                w.key(var.name);
                Codec<M>::write(w, v.*var.ptr);
                w.end_object();
            } else {
                // Two nested objects: the outer one holds the variant name, the inner one the
                // members, as in {"Name":{"member":1}}.
                w.begin_object();
                w.key(var.name);
                w.begin_object();
                detail::write_members(w, v, var.fields);
                w.end_object();
                w.end_object();
            }
            return true;
        });
    }
};

// Internally tagged enums: {"<tag>": "name", members...}; array form [name, members...].
template <class T>
requires IsInternalEnum<T>
struct Codec<T> {
    static constexpr auto& variants = InternalEnum<T>::variants;
    // Static for the same reason as in the externally tagged codec: names() hands out a span over
    // it.
    static constexpr auto names_array = detail::variant_names(InternalEnum<T>::variants);
    static constexpr std::span<const std::string_view> names() { return names_array; }
    static std::string expecting() {
        std::string s("internally tagged enum ");
        s.append(InternalEnum<T>::name);
        return s;
    }
    // The common second half of both reads: the kind is set first, then the gathered members are
    // read with the table of that variant.
    static bool from_content(ValueReader& r, std::size_t idx, const detail::Content& c, T& out) {
        detail::set_kind(out, idx);
        return detail::with_index(variants, idx, [&](const auto& var) {
            return detail::read_variant_content(r, out, var, c);
        });
    }
    static bool read(TextReader& r, T& out) {
        std::size_t idx = 0;
        // Members are buffered because the tag may come after them in the object, and until it is
        // known there is no table to read them with.
        detail::Content content;
        // expecting() makes a temporary string that is passed as a view; it lives until the call
        // returns, so the callee must not keep the view.
        if (!detail::gather_tagged_text(r, InternalEnum<T>::tag, expecting(), names(), idx,
                                        content))
            return false;
        // The gathered members are JsonValues, so a ValueReader takes over even though the source
        // is text. If it fails, only its message is carried across, and the text reader raises its
        // own error from it.
        ValueReader vr;
        if (!from_content(vr, idx, content, out)) return r.custom(vr.take_error().message);
        return true;
    }
    static bool read(ValueReader& r, const JsonValue& v, T& out) {
        std::size_t idx = 0;
        detail::Content content;
        if (!detail::gather_tagged_value(r, v, InternalEnum<T>::tag, expecting(), names(), idx,
                                         content))
            return false;
        // The caller's reader can be used directly here, so errors need no translation.
        return from_content(r, idx, content, out);
    }
    template <class W>
    static void write(W& w, const T& v) {
        detail::with_index(variants, detail::kind_index(v), [&](const auto& var) {
            w.begin_object();
            // The tag is written first and the members follow at the same level, as in
            // {"type":"password","password":"x"}. A unit variant ends after the tag.
            w.key(InternalEnum<T>::tag);
            w.string(var.name);
            constexpr int kind = detail::variant_kind<std::remove_cvref_t<decltype(var)>>::value;
            if constexpr (kind == 2) detail::write_members(w, v, var.fields);
            w.end_object();
            return true;
        });
    }
};

// Untagged enums: the first alternative that reads wins.
template <class... A>
requires requires {
    Untagged<std::variant<A...>>::name;
}
// Limited to variants with an Untagged name, so any other std::variant has no codec here and does
// not compile as a member.
struct Codec<std::variant<A...>> {
    using V = std::variant<A...>;
    // Recurses through the alternatives in declaration order, and reaching the end of the list
    // means no match. Put stricter types first: in std::variant<JsonValue, std::string> the string
    // would never be tried, since JsonValue accepts everything.
    template <std::size_t I = 0>
    static bool try_value(const JsonValue& v, V& out) {
        if constexpr (I == sizeof...(A)) {
            return false;
        } else {
            using Alt = std::variant_alternative_t<I, V>;
            // A reader and a value of its own for each attempt: the error of a failed alternative
            // vanishes with its reader, and partial results never reach `out`.
            ValueReader vr;
            Alt alt{};
            if (Codec<Alt>::read(vr, v, alt)) {
                // The assignment picks the alternative by the type of `alt`, so the alternatives
                // must be distinct types.
                out = std::move(alt);
                return true;
            }
            return try_value<I + 1>(v, out);
        }
    }
    // Names the enum alone; why the single alternatives failed is not reported.
    static std::string no_match() {
        std::string s("data did not match any variant of untagged enum ");
        s.append(Untagged<V>::name);
        return s;
    }
    static bool read(TextReader& r, V& out) {
        // The text is parsed into a tree first because several alternatives may have to look at
        // the same input. Malformed text therefore fails in read_value, before any alternative is
        // tried.
        JsonValue v;
        if (!r.read_value(v)) return false;
        if (!try_value(v, out)) return r.custom(no_match());
        return true;
    }
    static bool read(ValueReader& r, const JsonValue& v, V& out) {
        if (!try_value(v, out)) return r.fail(no_match());
        return true;
    }
    template <class W>
    static void write(W& w, const V& v) {
        // Nothing marks which alternative was written. Reading the output back yields the first
        // alternative that accepts it, which can be an earlier one than was stored.
        std::visit(
            [&](const auto& alt) { Codec<std::remove_cvref_t<decltype(alt)>>::write(w, alt); }, v);
    }
};

}  // namespace nuvrel_core::json
