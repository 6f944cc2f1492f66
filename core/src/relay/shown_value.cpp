/*
 * Copies a JSON value depth first while one byte budget, passed by reference through the
 * recursion, is spent on keys, texts and scalars in order, so early members can use up what later
 * ones would get.
 */
#include "relay/shown_value.hpp"

#include <algorithm>
#include <string>

#include "json/excerpt.hpp"

namespace nuvrel_core::relay {

namespace {

using json::JsonValue;

constexpr const char* kLeftOut = "…";
// What a number, a boolean or null counts for against the budget.
constexpr std::size_t kScalarBytes = 8;

std::string shown_text(const std::string& text, std::size_t& budget) {
    std::string out = json::excerpt(text, std::min(budget, json::kExcerptBytes));
    // The excerpt may come out longer than the limit it was given, since a cut adds its own mark;
    // the clamp keeps the unsigned budget from wrapping.
    budget -= std::min(budget, out.size());
    return out;
}

std::string count_of(std::size_t n) {
    return "(총 " + std::to_string(n) + "개)";
}

JsonValue shown(const JsonValue& value, std::size_t& budget) {
    if (budget == 0) return JsonValue(kLeftOut);
    if (const auto* text = value.as_string()) return JsonValue(shown_text(*text, budget));
    if (const auto* array = value.as_array()) {
        json::JsonArray out;
        for (const auto& element : *array) {
            // Tested before an element is added: 32 elements are shown without a mark, 40 become
            // 32 and then "…(총 40개)".
            if (out.size() == kShownMembers || budget == 0) {
                out.emplace_back(kLeftOut + count_of(array->size()));
                break;
            }
            out.push_back(shown(element, budget));
        }
        return JsonValue(std::move(out));
    }
    if (const auto* object = value.as_object()) {
        json::JsonObject out;
        for (const auto& [key, member] : *object) {
            if (out.size() == kShownMembers || budget == 0) {
                out.insert_or_assign(kLeftOut, JsonValue(count_of(object->size())));
                break;
            }
            // The key is paid for before its member, so a key that spends the last of the budget
            // leaves "…" as the member. Keys cut to the same excerpt share one entry, holding the
            // later member.
            std::string shown_key = shown_text(key, budget);
            out.insert_or_assign(std::move(shown_key), shown(member, budget));
        }
        return JsonValue(std::move(out));
    }
    budget -= std::min(budget, kScalarBytes);
    return value;
}

}  // namespace

JsonValue shown_value(const JsonValue& value) {
    std::size_t budget = kShownValueBytes;
    return shown(value, budget);
}

}  // namespace nuvrel_core::relay
