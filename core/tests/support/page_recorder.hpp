#pragma once
// What reaches the pages, recorded from any worker thread: the terminal output of every session
// as one text, and every other event with its payload as emitted.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bus/page_emitter.hpp"
#include "json/reader.hpp"

namespace nuvrel_test_support {

struct PageEvent {
    std::string name;
    std::string payload;  // the JSON text the pages get

    nuvrel_core::json::JsonValue json() const {
        auto value = nuvrel_core::json::parse(payload);
        return value ? std::move(*value) : nuvrel_core::json::JsonValue();
    }
};

class PageRecorder final : public nuvrel_core::bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "session:output") {
            std::lock_guard lock(mutex_);
            events_.push_back(PageEvent{std::string(event), std::string(payload)});
            return;
        }
        auto value = nuvrel_core::json::parse(payload);
        const auto* data = value ? value->get("data") : nullptr;
        if (!data || !data->as_array()) return;
        std::string bytes;
        for (const auto& b : *data->as_array())
            bytes.push_back(static_cast<char>(b.as_u64().value_or(0)));
        std::lock_guard lock(mutex_);
        output_ += bytes;
    }

    std::vector<PageEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

private:
    std::mutex mutex_;
    std::vector<PageEvent> events_;
    std::string output_;
};

}  // namespace nuvrel_test_support
