// The plain forms of terminal output for emitters without a path of their own.
#include "bus/page_emitter.hpp"

#include <cstdint>
#include <string>

#include "json/writer.hpp"

namespace nuvrel_core::bus {

void PageEmitter::emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    std::string payload;
    // A byte takes at most three digits and a comma, hence 4 each; 32 covers the 27 characters of
    // keys, quotes, brackets and braces.
    payload.reserve(bytes.size() * 4 + session_id.size() + 32);
    payload += "{\"data\":";
    json::write_byte_array(payload, bytes);
    payload += ",\"session_id\":";
    json::write_string(payload, session_id);
    payload += '}';
    emit("session:output", payload);
}

std::size_t PageEmitter::output_room(std::string_view) {
    // With unlimited room a forwarder never has to wait, so the watch calls below can do nothing.
    return SIZE_MAX;
}

void PageEmitter::watch_output_room(std::string_view, std::shared_ptr<runtime::Notify>) {}

void PageEmitter::unwatch_output_room(std::string_view, const std::shared_ptr<runtime::Notify>&) {}

void PageEmitter::output_ended(std::string_view) {}

}  // namespace nuvrel_core::bus
