#pragma once
// Terminal output without its escape sequences, for reading what it says: CSI sequences
// (colours, cursor moves), OSC strings (titles, links), DCS/SOS/PM/APC strings, charset
// selections and the other two-byte escapes. A sequence that a chunk ends inside of is held
// back and finished with the next chunk, so where the output was split changes nothing.
//
//   EscapeStripper strip;
//   std::string text = strip.feed("\x1b[1m5173\x1b[2");   // "5173"
//   text = strip.feed("2m/\n");                            // "/\n"

#include <string>
#include <string_view>

namespace nuvrel_core::portforward {

class EscapeStripper {
public:
    std::string feed(std::string_view chunk);

private:
    enum class State {
        Text,
        Escape,     // after ESC
        Csi,        // ESC [ ... up to the final byte
        String,     // ESC ] / P / X / ^ / _ ... up to BEL or ST
        StringEsc,  // ESC inside a string: "\" ends it
        Charset,    // ESC ( ) * + - . / : one more byte
    };
    State state_ = State::Text;
};

}  // namespace nuvrel_core::portforward
