// Terminal output into a real WebKitGTK view, by the form it travels in: a JSON array of byte
// values inside an evaluated event (the old form) against base64 inside one evaluated call (the
// form the desktop window uses). The page decodes each piece to bytes and acknowledges it, and at
// most 2 MiB is unacknowledged, as with the output window. No emulator: this is the transport's
// own cost. Needs a display (run under scripts/with-test-services).
//
// BM_DesktopOutputIntoEmulator adds xterm.js (the page's emulator, default renderer): 64 MiB as
// base64 calls, handed to the emulator once per frame, against writing the same bytes from
// memory into the same emulator in the same view; `ratio` is memory time / delivered time. Its
// argument is the output window in MiB (the program's is 2).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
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

const char* kEmulatorPage = R"(<!doctype html><html><head>
<link rel="stylesheet" href="/xterm.css"></head><body style="margin:0">
<div id="t" style="width:1200px;height:780px"></div>
<script src="/xterm.js"></script><script>
const ipc = window.webkit.messageHandlers.ipc;
const term = new Terminal({cols: 150, rows: 45, scrollback: 5000});
term.open(document.getElementById('t'));
let waiting = [], scheduled = false;
const flush = () => {
  scheduled = false;
  let n = 0;
  for (const p of waiting) n += p.length;
  const all = new Uint8Array(n);
  let at = 0;
  for (const p of waiting) { all.set(p, at); at += p.length; }
  waiting = [];
  term.write(all, () => ipc.postMessage({cmd: 'ack', args: {n}}));
};
window.__nuvrelOutput = (id, text) => {
  waiting.push(Uint8Array.fromBase64(text));
  if (!scheduled) { scheduled = true; requestAnimationFrame(flush); }
};
window.__fromMemory = (text, total) => {
  const piece = Uint8Array.fromBase64(text);
  let sent = 0, inFlight = 0, done = 0;
  const t0 = performance.now();
  const feed = () => {
    while (sent < total && inFlight < 4 * 1024 * 1024) {
      sent += piece.length; inFlight += piece.length;
      term.write(piece, () => {
        inFlight -= piece.length; done += piece.length;
        if (done >= total) ipc.postMessage({cmd: 'memory', args: {ms: performance.now() - t0}});
        else feed();
      });
    }
  };
  feed();
};
ipc.postMessage({cmd: 'ready', args: {native: !!Uint8Array.fromBase64}});
</script></body></html>)";

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Page {
    std::unique_ptr<WebViewHost> host;
    WebViewWindow* window = nullptr;
    std::size_t acked = 0;
    bool ready = false;
    bool native_base64 = false;
    double memory_ms = 0;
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
            const std::filesystem::path xterm =
                std::filesystem::path(NUVREL_SOURCE_DIR) / "ui/node_modules/@xterm/xterm";
            if (path == "/") return PageResource{kPage, "text/html", ""};
            if (path == "/emulator") return PageResource{kEmulatorPage, "text/html", ""};
            if (path == "/xterm.js")
                return PageResource{file_text(xterm / "lib/xterm.js"), "text/javascript", ""};
            if (path == "/xterm.css")
                return PageResource{file_text(xterm / "css/xterm.css"), "text/css", ""};
            return std::nullopt;
        };
        hooks.invoke = [out](const std::string&, std::string message,
                             std::function<void(std::string)> reply) {
            if (message.find("\"ready\"") != std::string::npos) {
                out->ready = true;
                out->native_base64 = message.find("\"native\":true") != std::string::npos;
            } else if (auto ms = message.find("\"ms\":"); ms != std::string::npos) {
                out->memory_ms = std::strtod(message.c_str() + ms + 5, nullptr);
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

WebViewWindow* emulator_window() {
    static WebViewWindow* window = [] {
        Page& p = page();
        p.ready = false;
        std::string error;
        WindowSpec spec;
        spec.label = "emulator";
        spec.page = "/emulator";
        spec.width = 1200;
        spec.height = 800;
        WebViewWindow* w = p.host->create_window(spec, error);
        while (w && !p.ready)
            g_main_context_iteration(nullptr, TRUE);
        return w;
    }();
    return window;
}

void BM_DesktopOutputIntoEmulator(benchmark::State& state) {
    constexpr std::size_t kEmulatorTotal = 64 * 1024 * 1024;
    WebViewWindow* w = page().window ? emulator_window() : nullptr;
    if (!w) {
        state.SkipWithError("no web view (is DISPLAY set?)");
        return;
    }
    Page& p = page();
    const std::vector<std::uint8_t> piece = terminal_text(kPiece);
    const std::size_t window = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    double delivered_ms = 0, memory_ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t start = p.acked;
        std::size_t sent = 0;
        while (p.acked - start < kEmulatorTotal) {
            while (sent < kEmulatorTotal && sent - (p.acked - start) < window) {
                w->evaluate_script(output_delivery_script("s-1", piece));
                sent += piece.size();
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        delivered_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        p.memory_ms = 0;
        w->evaluate_script("window.__fromMemory(\"" + base64(piece) + "\"," +
                           std::to_string(kEmulatorTotal) + ");");
        while (p.memory_ms == 0)
            g_main_context_iteration(nullptr, TRUE);
        memory_ms += p.memory_ms;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEmulatorTotal));
    state.counters["delivered_ms"] = delivered_ms / static_cast<double>(state.iterations());
    state.counters["memory_ms"] = memory_ms / static_cast<double>(state.iterations());
    state.counters["ratio"] = memory_ms / delivered_ms;
}

BENCHMARK(BM_DesktopOutputJsonArray)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopOutputBase64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesktopOutputIntoEmulator)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
