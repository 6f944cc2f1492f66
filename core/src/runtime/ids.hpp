#pragma once
// Identifiers and secrets, all drawn from the operating system's CSPRNG.
//
//   std::string id = new_uuid_v4();              // "3f2b...-4...-[89ab]...-..." lower-case
//   std::string token = random_alphanumeric(32); // A-Z a-z 0-9, uniform
//   if (constant_time_equals(presented, token)) ...
//
// Each throws std::runtime_error if the random generator fails; it never
// falls back to a weaker source.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel_core::runtime {

// Random version-4 UUID in its 36-character lower-case text form.
std::string new_uuid_v4();

// `length` characters from the 62 ASCII letters and digits, uniformly
// (rejection sampling, no modulo bias).
std::string random_alphanumeric(std::size_t length);

// `count` random bytes.
std::vector<unsigned char> random_bytes(std::size_t count);

// Compares without an early exit on the first differing byte. Only the
// lengths may leak through timing.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept;

}  // namespace nuvrel_core::runtime
