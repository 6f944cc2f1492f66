// Terminal output into a real WebKitGTK view, by the form it travels in: a JSON array of byte
// values inside an evaluated event (the old form) against base64 inside one evaluated call (the
// form the desktop window uses). The page decodes each piece to bytes and acknowledges it, and at
// most 2 MiB is unacknowledged, as with the output window. No emulator: this is the transport's
// own cost. Needs a display (run under scripts/with-test-services).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/gtk_thread.hpp"
#include "desktop/output_script.hpp"
#include "desktop/web_view_window.hpp"
#include "json/writer.hpp"

namespace {

using namespace nuvrel_app_lib::desktop;

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kWindow = 2 * 1024 * 1024;
constexpr std::size_t kTotal = 32 * 1024 * 1024;

const char* kPage = R"(<!doctype html><html><body><script>
const ipc = window.webkit.messageHandlers.ipc;
const fromBase64 = Uint8Array.fromBase64
  ? (t) => Uint8Array.fromBase64(t)
  : (t) => { const s = atob(t); const b = new Uint8Array(s.length);
             for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i); return b; };
const ack = (b) => ipc.postMessage({cmd: 'ack', args: {n: b.length}});
window.__nuvrelOutput = (id, text) => ack(fromBase64(text));
window.__nuvrelEvent = (name, payload) => ack(Uint8Array.from(payload.data));
ipc.postMessage({cmd: 'ready', args: {native: !!Uint8Array.fromBase64}});
</script></body></html>)";

struct Page {
    std::unique_ptr<WebViewHost> host;
    WebViewWindow* window = nullptr;
    std::size_t acked = 0;
    bool ready = false;
    bool native_base64 = false;
};

Page& page() {
    static Page* p = [] {
        auto* out = new Page;
        gtk_init_check(nullptr, nullptr);
        mark_gtk_thread();
        const auto root = std::filesystem::temp_directory_path() /
                          ("nuvrel-desktop-bench-" + std::to_string(getpid()));
        WebViewHooks hooks;
        hooks.resource = [](const std::string& path) -> std::optional<PageResource> {
            if (path != "/") return std::nullopt;
            return PageResource{kPage, "text/html", ""};
        };
        hooks.invoke = [out](const std::string&, std::string message,
                             std::function<void(std::string)> reply) {
            if (message.find("\"ready\"") != std::string::npos) {
                out->ready = true;
                out->native_base64 = message.find("\"native\":true") != std::string::npos;
            } else if (auto at = message.find("\"n\":"); at != std::string::npos) {
                out->acked += std::strtoull(message.c_str() + at + 4, nullptr, 10);
            }
            reply(R"({"ok":null})");
        };
        out->host = std::make_unique<WebViewHost>((root / "data").string(),
                                                  (root / "cache").string(), hooks);
        std::string error;
        WindowSpec spec;
        spec.label = "main";
        out->window = out->host->create_window(spec, error);
        while (out->window && !out->ready)
            g_main_context_iteration(nullptr, TRUE);
        return out;
    }();
    return *p;
}

std::vector<std::uint8_t> terminal_text(std::size_t size) {
    static const std::string line =
        "drwxr-xr-x  2 dev dev  4096 12월 15 10:34 src/터미널 -> 0123456789abcdef\r\n";
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size)
        out.push_back(static_cast<std::uint8_t>(line[out.size() % line.size()]));
    return out;
}

std::string json_event_script(std::span<const std::uint8_t> bytes) {
    std::string payload = "{\"data\":";
    nuvrel_core::json::write_byte_array(payload, bytes);
    payload += ",\"session_id\":\"s-1\"}";
    return event_dispatch_script("\"session:output\"", payload);
}

void deliver(benchmark::State& state, bool base64_form) {
    Page& p = page();
    if (!p.window) {
        state.SkipWithError("no web view (is DISPLAY set?)");
        return;
    }
    const std::vector<std::uint8_t> piece = terminal_text(kPiece);
    for (auto _ : state) {
        const std::size_t start = p.acked;
        std::size_t sent = 0;
        while (p.acked - start < kTotal) {
            while (sent < kTotal && sent - (p.acked - start) < kWindow) {
                p.window->evaluate_script(base64_form ? output_delivery_script("s-1", piece)
                                                      : json_event_script(piece));
                sent += piece.size();
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    state.counters["native_base64"] = p.native_base64 ? 1 : 0;
}

void BM_DesktopOutputJsonArray(benchmark::State& state) {
    deliver(state, false);
}
void BM_DesktopOutputBase64(benchmark::State& state) {
    deliver(state, true);
}

BENCHMARK(BM_DesktopOutputJsonArray)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopOutputBase64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
