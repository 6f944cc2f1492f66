/*
 * Turns the text of a long `ls` listing into sorted DirEntry records. parse_ls_listing cuts the
 * output into lines and hands each to parse_ls_line, which reads the leading columns from
 * split_fields but takes the name from the raw line through after_tokens, so that spaces inside a
 * name survive. Sorting goes through dir_entry_is_less, which compares what lower_case_name
 * yields. Both the column split and the lower-casing walk the text with decode. Nothing here
 * throws for a malformed line: it becomes nullopt and is left out.
 */
#include "model/dir_listing.hpp"

#include <algorithm>
#include <charconv>
#include <locale>

#include "json/utf8.hpp"

namespace nuvrel_core::model {
namespace {

// --- UTF-8 ---------------------------------------------------------------------------

// The code point at `at` and its length; a stray byte reads as itself with length 1.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
    // A sequence that is cut short or malformed gives the marker 0xFFFFFFFF with length 1, so
    // callers step one byte and try again at the next. The bytes E2 80 83 give 0x2, then 0x80,
    // then 0x2003.
    const auto b0 = static_cast<unsigned char>(s[at]);
    std::size_t len = b0 < 0x80           ? 1
                      : (b0 >> 5) == 0x6  ? 2
                      : (b0 >> 4) == 0xE  ? 3
                      : (b0 >> 3) == 0x1E ? 4
                                          : 0;
    if (len == 0 || at + len > s.size()) return {0xFFFFFFFF, 1};
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

// The C library's Unicode case table, independent of the process's own locale.
const std::ctype<wchar_t>* unicode_ctype() {
    // Looked up once and kept, failure included. The static locale inside must outlive the call,
    // because the facet reference is valid only while a locale holds it. Where the system has no
    // C.UTF-8 the constructor throws, the result is null, and lower_code_point leaves non-ASCII
    // letters as they are.
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

char32_t lower_code_point(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    if (const auto* ctype = unicode_ctype())
        return static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp)));
    return cp;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The token walk of the name part counts only these as white space.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    // npos means no field is open. The returned views point into `line`, so they must not outlive
    // its text.
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < line.size();) {
        auto [cp, len] = decode(line, at);
        if (is_unicode_space(cp)) {
            if (start != std::string_view::npos) fields.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += len;
    }
    if (start != std::string_view::npos) fields.push_back(line.substr(start));
    return fields;
}

// The line after `tokens` runs of non-space followed by space.
std::string_view after_tokens(std::string_view line, std::size_t tokens) {
    // Returns the rest of the line untouched, so "my dir" stays one name although split_fields
    // sees two fields.
    std::size_t at = 0;
    for (std::size_t t = 0; t < tokens; ++t) {
        while (at < line.size() && !is_ascii_space(line[at]))
            ++at;
        while (at < line.size() && is_ascii_space(line[at]))
            ++at;
    }
    return line.substr(at);
}

std::uint64_t size_field(std::string_view field) {
    // from_chars takes no leading plus sign, so it is removed first. Text left over after the
    // digits, an overflow or an empty field all give 0: "4.0K" reads as 0, not 4.
    if (field.starts_with('+')) field.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return 0;
    return value;
}

bool is_long_iso_date(std::string_view field) {
    // Only the length and the two dashes are tested: "2024-01-15" passes, "Jan" does not.
    return field.size() == 10 && field[4] == '-' && field[7] == '-';
}

std::string permissions_of(std::string_view mode) {
    // Drops the type letter in front and the marks behind: "drwxr-xr-x@" becomes "rwxr-xr-x". A
    // mode of one character is kept whole.
    std::string_view rest = mode.size() > 1 ? mode.substr(1) : mode;
    while (!rest.empty() && (rest.back() == '@' || rest.back() == '+' || rest.back() == '.'))
        rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace

std::string lower_case_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto [cp, len] = decode(name, at);
        if (cp == 0xFFFFFFFF) {
            // The marker is no real code point, so the original byte is copied instead of being
            // encoded.
            out += name[at];
        } else if (cp == 0x130) {
            out += "i\xCC\x87";  // capital I with dot: "i" and a combining dot above
        } else {
            json::append_utf8(out, lower_code_point(cp));
        }
        at += len;
    }
    return out;
}

bool dir_entry_is_less(const DirEntry& a, const DirEntry& b) {
    // Mixed kinds are settled here, so a directory "zeta" precedes a file "alpha".
    if (a.is_dir != b.is_dir) return a.is_dir;
    // std::string compares bytes as unsigned char; a prefix comes first.
    return lower_case_name(a.name) < lower_case_name(b.name);
}

std::optional<DirEntry> parse_ls_line(std::string_view line) {
    const auto fields = split_fields(line);
    // Guards the reads up to fields[5] below; the stricter counts follow once the date style is
    // known.
    if (fields.size() < 6) return std::nullopt;

    DirEntry e;
    e.is_dir = fields[0].front() == 'd';
    e.is_symlink = fields[0].front() == 'l';
    e.permissions = permissions_of(fields[0]);
    e.owner = std::string(fields[2]);
    e.group = std::string(fields[3]);
    e.size = size_field(fields[4]);

    std::size_t name_after;
    if (is_long_iso_date(fields[5])) {
        if (fields.size() < 8) return std::nullopt;
        e.modified = std::string(fields[5]) + " " + std::string(fields[6]);
        // Mode, links, owner, group, size, date and time make seven tokens before the name. A
        // classic date such as "Jan 15 10:30" takes three columns, hence eight.
        name_after = 7;
    } else {
        if (fields.size() < 9) return std::nullopt;
        e.modified =
            std::string(fields[5]) + " " + std::string(fields[6]) + " " + std::string(fields[7]);
        name_after = 8;
    }

    std::string_view name = after_tokens(line, name_after);
    if (name.empty()) return std::nullopt;
    if (e.is_symlink) {
        // The first arrow splits: "link -> /tmp/x" gives "link" and "/tmp/x". For other entries an
        // arrow is simply part of the name.
        if (auto arrow = name.find(" -> "); arrow != std::string_view::npos) {
            e.symlink_target = std::string(name.substr(arrow + 4));
            name = name.substr(0, arrow);
        }
    }
    if (name.empty()) return std::nullopt;
    e.name = std::string(name);
    return e;
}

std::vector<DirEntry> parse_ls_listing(std::string_view output) {
    std::vector<DirEntry> entries;
    std::size_t start = 0;
    while (start < output.size()) {
        auto lf = output.find('\n', start);
        std::string_view line = output.substr(
            start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Moves on before any `continue`, so a skipped line cannot stall the loop. A last line
        // without a line feed ends it.
        start = lf == std::string_view::npos ? output.size() : lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with("total ")) continue;
        auto entry = parse_ls_line(line);
        if (!entry || entry->name == "." || entry->name == "..") continue;
        entries.push_back(std::move(*entry));
    }
    // Names such as "A" and "a" compare equal, and stability keeps those in the order `ls` gave.
    std::stable_sort(entries.begin(), entries.end(), dir_entry_is_less);
    return entries;
}

}  // namespace nuvrel_core::model
