#pragma once
// The core's nuvrel_core::bus::PageEmitter over the framework's emit-to-every-page and its
// output flow. Bound to the application object once it is built; events emitted before that
// are dropped (no page exists yet), and output is never held.
#include <atomic>
#include <string_view>

#include "bus/page_emitter.hpp"

namespace nuvrel_app_lib {

class App;

class FrameworkPageEmitter final : public nuvrel_core::bus::PageEmitter {
public:
    void bind(App* app) { app_.store(app, std::memory_order_release); }
    void emit(std::string_view event, std::string_view payload_json) override;
    void emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes) override;
    std::size_t output_room(std::string_view session_id) override;
    void watch_output_room(std::string_view session_id,
                           std::shared_ptr<nuvrel_core::runtime::Notify> wake) override;
    void unwatch_output_room(std::string_view session_id,
                             const std::shared_ptr<nuvrel_core::runtime::Notify>& wake) override;
    void output_ended(std::string_view session_id) override;

private:
    std::atomic<App*> app_{nullptr};
};

}  // namespace nuvrel_app_lib
