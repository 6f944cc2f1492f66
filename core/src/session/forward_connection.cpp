/*
 * Deletes the stream where ForwardStream is complete, so its socket closes.
 */
#include "session/forward_stream.hpp"

namespace nuvrel_core::session {

void ForwardStreamDeleter::operator()(ForwardStream* stream) const {
    delete stream;
}

}  // namespace nuvrel_core::session
