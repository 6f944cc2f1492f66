#include "framework/page_emitter.hpp"

#include "framework/app.hpp"

namespace nuvrel_app_lib {

void FrameworkPageEmitter::emit(std::string_view event, std::string_view payload_json) {
    if (App* app = app_.load(std::memory_order_acquire)) (void)app->emit_json(event, payload_json);
}

}  // namespace nuvrel_app_lib
