// Terminal output into the real desktop window: the bytes arrive exact and in order, and a page
// that stops taking them holds its session within the output window until it takes them again
// or goes away.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../../../core/tests/support/eventually.hpp"
#include "desktop/desktop_backend.hpp"
#include "desktop/output_script.hpp"
#include "desktop/software_gl.hpp"
#include "framework/output_flow.hpp"
#include "framework/window_backend.hpp"
#include "private_display.hpp"

using namespace nuvrel_app_lib;
using namespace std::chrono_literals;
using nuvrel_test_support::eventually;

namespace {

constexpr const char* kSession = "s-1";

// Watches the session asking for its recent output, then holds every byte it gets until the
// "resume" event; "report" posts the recent output, then the count and a checksum of
// everything received after it.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const ipc = window.webkit.messageHandlers.ipc;
let paused = true, held = 0, total = 0, sum = 0, replayed = null;
const release = () => {
  if (paused || held === 0) return;
  ipc.postMessage({output: 'consumed', session_id: 's-1', bytes: held});
  held = 0;
};
// Output comes as bytes through the page extension, or as base64 text without it.
const take = (id, bytes, replay) => {
  if (id !== 's-1') return;
  if (replay === true) { replayed = String.fromCharCode(...bytes); return; }
  for (const b of bytes) sum = (Math.imul(sum, 31) + b) >>> 0;
  total += bytes.length;
  held += bytes.length;
  release();
};
window.__nuvrelOutputBytes = take;
window.__nuvrelOutput = (id, text, replay) => take(id, Uint8Array.fromBase64(text), replay);
window.__nuvrelEvent = (name) => {
  if (name === 'resume') { paused = false; release(); }
  if (name === 'report') ipc.postMessage({cmd: 'result', args: {replayed, total, sum}});
};
ipc.postMessage({output: 'watch', session_id: 's-1', replay: true})
  .then(() => ipc.postMessage({cmd: 'ready', args: {}}));
</script></body></html>)";

class FlowHost final : public WindowHost {
public:
    explicit FlowHost(std::size_t window) : flow_(fixed(window)) {
        context_.identifier = "nuvrel-test";
    }

    void handle_page_call(PageCall call) override {
        std::lock_guard lock(mutex_);
        if (call.command == "ready") ready_ = true;
        if (call.command == "result") {
            result_ = call.args.value();
            ++results_;
        }
        call.reply.resolve(JsonValue());
    }
    std::optional<ServedAsset> serve_asset(std::string_view path, std::string*) const override {
        if (path != "/" && path != "/index.html") return std::nullopt;
        return ServedAsset{"/index.html", "text/html", std::make_shared<const std::string>(kPage)};
    }
    const AppContext& context() const override { return context_; }
    OutputFlow& output_flow() override { return flow_; }

    bool ready() {
        std::lock_guard lock(mutex_);
        return ready_;
    }
    std::optional<JsonValue> result() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    std::size_t results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    // The same window whatever the page draws at.
    static OutputWindow fixed(std::size_t bytes) {
        OutputWindow window;
        window.floor = window.cap = bytes;
        return window;
    }

    AppContext context_;
    OutputFlow flow_;
    std::mutex mutex_;
    bool ready_ = false;
    std::optional<JsonValue> result_;
    std::size_t results_ = 0;
};

std::uint8_t byte_at(std::uint64_t i) {
    return static_cast<std::uint8_t>(i * 7 + (i >> 9));
}

std::uint32_t checksum(std::uint64_t count) {
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        sum = sum * 31 + byte_at(i);
    return sum;
}

// Plays the session's forwarder: each piece waits for room in the session's window, as the core's
// does.
class Producer {
public:
    Producer(OutputFlow& flow, std::uint64_t total, std::size_t piece)
        : thread_([this, &flow, total, piece] {
              const auto deadline = std::chrono::steady_clock::now() + 60s;
              std::vector<std::uint8_t> bytes;
              while (sent_ < total && std::chrono::steady_clock::now() < deadline && !stop_) {
                  if (flow.room(kSession) == 0) {
                      ++looked_in_vain_;
                      std::this_thread::sleep_for(1ms);
                      continue;
                  }
                  bytes.resize(std::min<std::uint64_t>(piece, total - sent_));
                  for (std::size_t i = 0; i < bytes.size(); ++i)
                      bytes[i] = byte_at(sent_ + i);
                  flow.publish(kSession, bytes);
                  sent_ += bytes.size();
                  max_in_flight_ = std::max(max_in_flight_.load(), flow.in_flight(kSession));
              }
          }) {}
    ~Producer() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t max_in_flight() const { return max_in_flight_; }
    // How often it found no room.
    std::uint64_t looked_in_vain() const { return looked_in_vain_; }

private:
    std::atomic<std::uint64_t> looked_in_vain_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> max_in_flight_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class DesktopOutputTest : public testing::Test {
protected:
    static constexpr std::size_t kWindow = 256 * 1024;
    static constexpr std::size_t kPiece = 48 * 1024 + 1;  // pieces that do not split by three
    // A held session stops once its window is full.
    static constexpr std::size_t kHeldAt = kWindow;

    void SetUp() override {
        static const bool has_display = shared_or_private_display();
        ASSERT_TRUE(has_display);
        root_ = std::filesystem::path(testing::TempDir()) /
                ("desktop-output-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_);
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        backend_ = make_desktop_backend();
        backend_->attach(host_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs the window's loop on this thread and `steps` beside it; the window closes after,
    // unless the steps closed it (close_window), which ends the loop.
    void run_with(const std::function<void()>& steps) {
        std::thread driver;
        WindowConfig main;
        main.url = "/";
        const int code = backend_->run({main}, [&] {
            driver = std::thread([&] {
                steps();
                if (!closed_) close_window();
            });
        });
        if (driver.joinable()) driver.join();
        // What was posted after the loop ended runs now, while the backend still exists.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(code, 0);
    }

    // What the producer has sent once all of it reached the page (the page's report comes after
    // it through the same path) and the producer has found no room since: with the page
    // taking nothing, no more can go out.
    std::uint64_t sent_while_held(const Producer& producer) {
        const std::size_t reports = host_.results();
        (void)backend_->emit_to_all_pages("report", "null");
        EXPECT_TRUE(eventually([&] { return host_.results() > reports; }, 20s));
        const std::uint64_t looked = producer.looked_in_vain();
        EXPECT_TRUE(eventually([&] { return producer.looked_in_vain() > looked; }, 20s));
        const std::uint64_t sent = producer.sent();
        const auto report = host_.result();
        const JsonValue* total = report ? report->get("total") : nullptr;
        EXPECT_EQ(total ? total->as_u64().value_or(0) : 0, sent)
            << "the page got everything sent before its report";
        return sent;
    }

    void close_window() {
        closed_ = true;
        ASSERT_TRUE(backend_->destroy_window("main").has_value());
    }

    std::filesystem::path root_;
    FlowHost host_{kWindow};
    std::unique_ptr<WindowBackend> backend_;
    std::atomic<bool> closed_{false};
};

TEST_F(DesktopOutputTest, APausedPageHoldsItsSessionWithinTheWindowThenGetsEveryByte) {
    constexpr std::uint64_t kTotal = 8 * 1024 * 1024;
    // Printed before the page watched: it gets this first, as the session's recent output.
    const std::string_view before = "screen so far\r\n";
    host_.output_flow().publish(
        kSession, {reinterpret_cast<const std::uint8_t*>(before.data()), before.size()});
    run_with([&] {
        ASSERT_TRUE(eventually([&] { return host_.ready(); }, 20s))
            << "the page watched the session";
        Producer producer(host_.output_flow(), kTotal, kPiece);

        // Not one byte taken: the output stops once a window is in flight.
        ASSERT_TRUE(eventually([&] { return producer.sent() >= kHeldAt; }, 20s));
        const std::uint64_t stalled_at = producer.sent();
        EXPECT_LT(stalled_at, kWindow + kPiece);
        EXPECT_EQ(sent_while_held(producer), stalled_at)
            << "nothing more goes out while the page holds it";

        (void)backend_->emit_to_all_pages("resume", "null");
        ASSERT_TRUE(eventually([&] { return producer.sent() == kTotal; }, 60s))
            << "only " << producer.sent() << " bytes went out";
        EXPECT_LE(producer.max_in_flight(), kWindow + kPiece);
        ASSERT_TRUE(eventually([&] { return host_.output_flow().in_flight(kSession) == 0; }, 20s));

        const std::size_t reports = host_.results();
        (void)backend_->emit_to_all_pages("report", "null");
        ASSERT_TRUE(eventually([&] { return host_.results() > reports; }, 20s));
        const JsonValue result = *host_.result();
        EXPECT_EQ(result["replayed"], JsonValue(std::string(before)));
        EXPECT_EQ(result.get("total")->as_u64().value_or(0), kTotal);
        EXPECT_EQ(result.get("sum")->as_u64().value_or(0), checksum(kTotal))
            << "every byte, in order";
    });
}

TEST_F(DesktopOutputTest, AWindowThatGoesAwayReleasesItsSessions) {
    constexpr std::uint64_t kTotal = 2 * 1024 * 1024;
    run_with([&] {
        ASSERT_TRUE(eventually([&] { return host_.ready(); }, 20s));
        Producer producer(host_.output_flow(), kTotal, kPiece);
        ASSERT_TRUE(eventually([&] { return producer.sent() >= kHeldAt; }, 20s));
        EXPECT_LT(sent_while_held(producer), kTotal) << "the paused page holds the session";

        close_window();
        EXPECT_TRUE(eventually([&] { return producer.sent() == kTotal; }, 20s))
            << "only " << producer.sent() << " bytes went out after the window closed";
    });
}

TEST(OutputScript, Base64OfEveryRemainderLength) {
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\x00", "//4A"}};
    for (const Case& c : cases) {
        // The last case's bytes hold a zero.
        const std::string_view raw(c.bytes, *c.bytes == '\xff' ? 3 : std::strlen(c.bytes));
        const auto* data = reinterpret_cast<const std::uint8_t*>(raw.data());
        EXPECT_EQ(desktop::base64({data, raw.size()}), c.text) << c.text;
    }
    const std::uint8_t hi[] = {'h', 'i'};
    const auto printed = [](GVariant* args) {
        gchar* text = g_variant_print(g_variant_ref_sink(args), FALSE);
        std::string out = text;
        g_free(text);
        g_variant_unref(args);
        return out;
    };
    EXPECT_EQ(printed(desktop::output_delivery_arguments("a\"b", hi)),
              R"({'id': <'a"b'>, 'data': <'aGk='>, 'replay': <0>})");
    EXPECT_EQ(printed(desktop::output_delivery_arguments("s", hi, true)),
              R"({'id': <'s'>, 'data': <'aGk='>, 'replay': <1>})");
}

TEST(SoftwareGl, RendererNamesThatSayTheDrawingIsDoneInSoftware) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Software Rasterizer", true},
        {"Mesa X11 (swrast)", true},
        {"softpipe", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    };
    for (const auto& [name, software] : cases)
        EXPECT_EQ(desktop::is_software_gl_renderer(name), software) << name;
}

}  // namespace
