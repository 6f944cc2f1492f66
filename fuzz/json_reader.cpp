// Any input: the reader either fails with an error or returns a value whose written form reads
// back to the same written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = nuvrel_core::json::parse(text);
    if (!first) return 0;
    std::string written = nuvrel_core::json::to_string(*first);
    auto second = nuvrel_core::json::parse(written);
    if (!second || nuvrel_core::json::to_string(*second) != written) std::abort();
    return 0;
}
