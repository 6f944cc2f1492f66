// The plain forms of terminal output for emitters without a path of their own.
#include "bus/page_emitter.hpp"

#include <string>

#include "json/writer.hpp"

namespace nuvrel_core::bus {

void PageEmitter::emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    std::string payload;
    payload.reserve(bytes.size() * 4 + session_id.size() + 32);
    payload += "{\"data\":";
    json::write_byte_array(payload, bytes);
    payload += ",\"session_id\":";
    json::write_string(payload, session_id);
    payload += '}';
    emit("session:output", payload);
}

runtime::Task<void> PageEmitter::output_room(std::string) {
    co_return;
}

}  // namespace nuvrel_core::bus
