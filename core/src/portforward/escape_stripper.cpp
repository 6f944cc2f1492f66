#include "portforward/escape_stripper.hpp"

namespace nuvrel_core::portforward {

namespace {
constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
}  // namespace

std::string EscapeStripper::feed(std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (state_ == State::Text) {
            // Plain text goes over in runs: a flood of output is mostly that.
            const std::size_t esc = chunk.find(kEsc, i);
            out.append(chunk.substr(i, esc == std::string_view::npos ? esc : esc - i));
            if (esc == std::string_view::npos) break;
            state_ = State::Escape;
            i = esc;
            continue;
        }
        const char c = chunk[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
            case State::Text:
                break;
            case State::Escape:
                if (c == '[') {
                    state_ = State::Csi;
                } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                    state_ = State::String;
                } else if (c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '.' ||
                           c == '/' || c == '%' || c == '#' || c == ' ') {
                    state_ = State::Charset;
                } else if (c == kEsc) {
                    // A lone ESC, then a new sequence.
                } else {
                    state_ = State::Text;  // a two-byte escape: ESC 7, ESC =, ESC M, ...
                }
                break;
            case State::Csi:
                // Parameter and intermediate bytes go on; a final byte (0x40-0x7E) ends it.
                if (byte >= 0x40 && byte <= 0x7E) state_ = State::Text;
                if (c == kEsc) state_ = State::Escape;
                break;
            case State::String:
                if (c == kBel) state_ = State::Text;
                if (c == kEsc) state_ = State::StringEsc;
                break;
            case State::StringEsc:
                state_ = c == '\\' ? State::Text : State::String;
                break;
            case State::Charset:
                state_ = State::Text;
                break;
        }
    }
    return out;
}

}  // namespace nuvrel_core::portforward
