/*
 * Runs page commands against an application with virtual windows and lets a test make chosen
 * window operations fail. CommandFixture builds the application around a FaultyBackend in SetUp
 * and keeps a plain pointer to that backend. Its call() sends a command through
 * App::handle_page_call and blocks until the reply becomes an Answer. FaultyBackend checks its
 * failure switches, forwards the rest to a HeadlessBackend, and records events and creation
 * requests under one mutex. A test sets switches or adds windows first, then calls, then reads the
 * records.
 */
#pragma once
// An application over virtual windows for command tests: calls go through the real command
// table; the backend can be told to fail single operations.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "commands/register_all.hpp"
#include "framework/app.hpp"
#include "framework/headless_backend.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib::testing {

// Virtual windows with switchable failures; every event is recorded with the labels of the
// windows that existed when it was sent.
class FaultyBackend final : public WindowBackend {
public:
    struct Event {
        std::string name;
        std::string payload;
        std::vector<std::string> windows_then;
    };

    explicit FaultyBackend(double scale) : inner_(scale) {
        inner_.set_event_sink([this](std::string_view name, std::string_view payload) {
            // The labels are fetched before mutex_ is taken, so the lock is not held during a call
            // into inner_.
            auto labels = inner_.window_labels();
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), std::string(payload), std::move(labels)});
        });
    }

    HeadlessBackend& inner() { return inner_; }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Includes refused requests, because create_window records the label before it looks at
    // fail_create.
    std::vector<std::string> create_requests() {
        std::lock_guard lock(mutex_);
        return create_requests_;
    }

    // mutex_ does not guard these switches, so change them between calls and not while a command
    // is running.
    bool fail_create = false;
    bool fail_destroy = false;
    bool fail_data_directory = false;
    // Failure here is per window: with "main" in fail_position, outer_position("main") fails,
    // while other labels, and inner_position("main"), still reach inner_. std::less<> lets count()
    // take a string_view without building a string.
    std::set<std::string, std::less<>> fail_scale, fail_position, fail_minimized;

    void attach(WindowHost& host) override { inner_.attach(host); }
    int run(const std::vector<WindowConfig>& w, std::function<void()> f) override {
        return inner_.run(w, std::move(f));
    }
    void quit(int code) override { inner_.quit(code); }

    WindowResult<void> create_window(const WindowConfig& config) override {
        {
            // The lock ends with this block, before inner_.create_window runs. The event sink
            // takes the same non-recursive mutex, so an event sent on this thread during creation
            // would otherwise deadlock.
            std::lock_guard lock(mutex_);
            create_requests_.push_back(config.label);
        }
        if (fail_create) return json::unexpected(std::string("no display for the window"));
        return inner_.create_window(config);
    }
    bool has_window(std::string_view label) override { return inner_.has_window(label); }
    std::vector<std::string> window_labels() override { return inner_.window_labels(); }
    WindowResult<void> destroy_window(std::string_view label) override {
        if (fail_destroy) return json::unexpected(std::string("the window refused"));
        return inner_.destroy_window(label);
    }
    WindowResult<void> close_window(std::string_view label) override {
        return inner_.close_window(label);
    }

    WindowResult<PhysicalPosition> outer_position(std::string_view label) override {
        if (fail_position.count(label)) return json::unexpected(std::string("position unknown"));
        return inner_.outer_position(label);
    }
    WindowResult<PhysicalSize> outer_size(std::string_view label) override {
        return inner_.outer_size(label);
    }
    WindowResult<PhysicalPosition> inner_position(std::string_view label) override {
        return inner_.inner_position(label);
    }
    WindowResult<PhysicalSize> inner_size(std::string_view label) override {
        return inner_.inner_size(label);
    }
    WindowResult<double> scale_factor(std::string_view label) override {
        if (fail_scale.count(label)) return json::unexpected(std::string("no monitor"));
        return inner_.scale_factor(label);
    }
    WindowResult<bool> is_minimized(std::string_view label) override {
        if (fail_minimized.count(label)) return json::unexpected(std::string("state unknown"));
        return inner_.is_minimized(label);
    }
    WindowResult<bool> is_maximized(std::string_view label) override {
        return inner_.is_maximized(label);
    }
    WindowResult<bool> is_visible(std::string_view label) override {
        return inner_.is_visible(label);
    }
    WindowResult<bool> is_focused(std::string_view label) override {
        return inner_.is_focused(label);
    }
    WindowResult<std::string> title(std::string_view label) override { return inner_.title(label); }
    WindowResult<void> minimize(std::string_view label) override { return inner_.minimize(label); }
    WindowResult<void> toggle_maximize(std::string_view label) override {
        return inner_.toggle_maximize(label);
    }
    WindowResult<void> start_dragging(std::string_view label) override {
        return inner_.start_dragging(label);
    }
    WindowResult<void> start_resize_dragging(std::string_view label, ResizeDirection d) override {
        return inner_.start_resize_dragging(label, d);
    }
    WindowResult<void> emit_to_all_pages(std::string_view event,
                                         std::string_view payload) override {
        return inner_.emit_to_all_pages(event, payload);
    }
    WindowResult<std::filesystem::path> data_directory(std::string_view identifier) override {
        if (fail_data_directory) return json::unexpected(std::string("no home directory"));
        return inner_.data_directory(identifier);
    }

private:
    HeadlessBackend inner_;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> create_requests_;
};

// AppContext is given a pointer to the assets, so they live in a function-local static that
// outlasts each fixture's application.
inline const EmbeddedAssets& no_assets() {
    static const EmbeddedAssets assets{};
    return assets;
}

// The answer of one call: ok with its JSON text as the page receives it (and that text read
// back), or the error text.
struct Answer {
    // Stays false with an empty error when no reply arrives in time; a command that fails leaves
    // its message in error.
    bool ok = false;
    JsonValue value;
    std::string error;
    std::string written;
    std::string text() const { return written; }
};

// One application per test, with the data directory in a temporary XDG_DATA_HOME.
class CommandFixture : public ::testing::Test {
protected:
    explicit CommandFixture(double scale = 1.0) : scale_(scale) {}

    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-wincmd-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // The optional keeps an unset variable apart from an empty one, so TearDown can restore
        // either. The new value is set before the build, so lookups made during it already get the
        // temporary directory.
        if (const char* old = ::getenv("XDG_DATA_HOME")) old_xdg_ = old;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);

        auto backend = std::make_unique<FaultyBackend>(scale_);
        // Taken before the move, because ownership passes to the builder. The pointer must not be
        // used once app_ is reset.
        backend_ = backend.get();
        Builder builder;
        builder.window_backend(std::move(backend))
            .executor(rt_.executor())
            .invoke_handler(dispatch_command);
        prepare(builder);
        AppContext context;
        context.identifier = "com.kolvane.nuvrel";
        context.assets = &no_assets();
        auto built = builder.build(std::move(context));
        // A fatal failure here skips the test body, but TearDown still runs, with app_ null.
        ASSERT_TRUE(built) << built.error();
        app_ = std::move(*built);
    }
    void TearDown() override {
        // The application goes first, while its data directory and the changed variable are still
        // in place.
        app_.reset();
        if (old_xdg_)
            ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }

    // Managed state and the like before the application is built.
    virtual void prepare(Builder&) {}

    // The last component repeats the identifier set in SetUp, so the two must change together.
    std::filesystem::path data_dir() const { return root_ / "data" / "com.kolvane.nuvrel"; }

    // Sends one page call from `window` through the framework and waits for its reply.
    Answer call(std::string command, std::string_view args_json = "{}",
                std::string window = "main") {
        auto args = json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        // The responder shares ownership of the promise, so a reply that comes after the timeout
        // below still has a live promise to fill. A second reply to the same call would make
        // set_value throw.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        PageCall page_call;
        page_call.command = std::move(command);
        // Malformed args_json marks the test failed, yet the call still goes out, with an empty
        // object as its arguments.
        page_call.args = args ? std::move(*args) : JsonValue::object();
        page_call.window_label = std::move(window);
        page_call.reply = Responder([promise](Reply r) { promise->set_value(std::move(r)); });
        app_->handle_page_call(std::move(page_call));
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        Reply r = future.get();
        Answer a{r.ok(), JsonValue(), r.error(), {}};
        if (r.ok()) {
            r.write_value(a.written);
            auto parsed = json::parse(a.written);
            EXPECT_TRUE(parsed) << a.written;
            if (parsed) a.value = std::move(*parsed);
        }
        return a;
    }

    // Goes to the inner backend directly, so fail_create has no effect here and the label does not
    // appear in create_requests().
    WindowConfig window(std::string label, double x, double y, double width = 800,
                        double height = 600) {
        WindowConfig c;
        c.label = std::move(label);
        c.x = x;
        c.y = y;
        c.width = width;
        c.height = height;
        EXPECT_TRUE(backend_->inner().create_window(c));
        return c;
    }

    double scale_;
    // Declared before app_, which uses its executor: members are destroyed in reverse order, so
    // the runtime outlives the application.
    nuvrel_core::runtime::Runtime rt_{2};
    std::filesystem::path root_;
    std::optional<std::string> old_xdg_;
    FaultyBackend* backend_ = nullptr;
    std::unique_ptr<App> app_;
};

}  // namespace nuvrel_app_lib::testing
