// Terminal output and typing in the real desktop window: the program's own page, commands and
// desktop backend (GTK + WebKitGTK: calls through the script message handler, output as bytes
// through the page extension), with the
// page's measuring script (bench/page/measure.js) added in front of the page's own scripts.
// Keys are real X key events (XTEST) into the window.
//   - start: the real program (build/ci/app/nuvrel) started three times, each with a home of its
//     own, from exec until its window is mapped and until the page has drawn it (the sessions
//     panel's buttons show, as the desktop tests see it on the screen)
//   - echo: 100 keys into `cat -u` on a raw terminal, three runs, from the key's XTEST event
//     until the echo is parsed by the page's emulator;                      goal median <= 8 ms, p99 <= 40 ms
//   - output: `cat` of a 64 MiB file against the same bytes written from memory into the same
//     emulator, one run of each not counted, then alternating, three runs each, each ending when
//     the parser reaches the file's end mark;             goal ratio (memory / cat) >= 0.9
//     and, with NUVREL_BENCH_DRAWING set, for each counted cat (cat_idle) its emulator's idle
//     time, the part of it the page spent drawing frames, and the frames drawn
// Needs a display: run it under scripts/with-test-services (or with DISPLAY set).
//
//   - with [pty runs]: only `cat` of the file timed by the shell (until the terminal's last
//     read), that many times, for bench/desktop/vte_compare.sh
//
//   scripts/with-test-services build/ci/bench/desktop/bench_desktop_output [MiB] [runs] [starts]
//     [pty runs]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "commands/register_all.hpp"
#include "desktop/desktop_backend.hpp"
#include "framework/app.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/framework_page_emitter.hpp"
#include "framework/plugins.hpp"
#include "json/writer.hpp"
#include "program_screen.hpp"
#include "runtime/runtime.hpp"

// After the program's headers: Xlib's macros (Bool, None, ...) would rewrite them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using namespace nuvrel_app_lib;
namespace fs = std::filesystem;

constexpr const char* kLine =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-the-quick-brown-fox-jumps-"
    "over-it\n";
constexpr const char* kEndMark = "\x1b]7777;end\x07";

// Runs the scenario in the page once it has loaded and hands the result back.
constexpr const char* kScenario = R"JS(
// Each output delivery the window makes into the page (as bytes through the page extension, or
// as base64 text without it): when, how many bytes, and how long the page's own handling of it
// took (queueing for the emulator and, as the page parses at once, most of the parsing).
const deliveries = [];
for (const [name, size] of [
  ['__nuvrelOutputBytes', (data) => data.length],
  ['__nuvrelOutput', (data) => (data.length * 3) / 4],
]) {
  let deliver;
  const timed = (id, data, replay) => {
    const t0 = performance.now();
    deliver(id, data, replay);
    deliveries.push([t0, size(data), performance.now() - t0]);
  };
  Object.defineProperty(window, name, {
    configurable: true,
    get: () => deliver && timed,
    set: (f) => { deliver = f; },
  });
}
const deliveriesFrom = (from) => {
  const xs = deliveries.slice(from);
  const sorted = (f) => xs.map(f).sort((a, b) => a - b);
  const at = (v, q) => v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : 0;
  const sizes = sorted((d) => d[1]);
  const gaps = xs.slice(1).map((d, i) => d[0] - xs[i][0]).sort((a, b) => a - b);
  return {
    n: xs.length,
    mib: +(sizes.reduce((a, b) => a + b, 0) / 1048576).toFixed(1),
    median_kib: Math.round(at(sizes, 0.5) / 1024),
    p90_kib: Math.round(at(sizes, 0.9) / 1024),
    median_gap_ms: +at(gaps, 0.5).toFixed(1),
    p90_gap_ms: +at(gaps, 0.9).toFixed(1),
    handling_ms: Math.round(xs.reduce((a, d) => a + d[2], 0)),
  };
};
// Where the emulator's idle time in each cat goes: it has parsed all it was given, and the
// page either draws a frame (from an animation frame until the task after it) or waits for
// the next delivery. The memory side draws its frames while a write is outstanding, so what
// it draws is not idle; a cat whose page draws more often pays for it as idle time.
const cats = [];
const frames = [];
{
  const prior = window.__nuvrelTerminalHooks?.onTerminal;
  window.__nuvrelTerminalHooks.onTerminal = (id, term) => {
    prior?.(id, term);
    let outstanding = 0;
    let idleSince = performance.now();
    const idle = [];
    const write = term.write.bind(term);
    term.write = (data, cb) => {
      if (outstanding++ === 0) idle.push([idleSince, performance.now()]);
      write(data, () => {
        if (--outstanding === 0) idleSince = performance.now();
        cb?.();
      });
    };
    const input = term.input.bind(term);
    term.input = (data, ...rest) => {
      if (data.startsWith('cat ')) cats.push({ t0: performance.now(), idle, from: idle.length });
      return input(data, ...rest);
    };
    // Before the measuring script's own handler, which ends the search.
    term.parser.registerOscHandler(7777, (tag) => {
      const cat = cats[cats.length - 1];
      if (tag === 'end' && cat && cat.t1 === undefined) cat.t1 = performance.now();
      return false;
    });
  };
}
let framing = false;
const frameTick = () => {
  if (!framing) return;
  const t = performance.now();
  setTimeout(() => frames.push([t, performance.now()]), 0);
  requestAnimationFrame(frameTick);
};
const overlap = (xs, a, b) =>
  xs.reduce((sum, [x0, x1]) => sum + Math.max(0, Math.min(b, x1) - Math.max(a, x0)), 0);
const catIdleSplit = () =>
  cats.filter((c) => c.t1 !== undefined).slice(1).map((c) => {
    const idle = c.idle
      .slice(Math.max(0, c.from - 1))
      .map(([i0, i1]) => [Math.max(i0, c.t0), Math.min(i1, c.t1)])
      .filter(([i0, i1]) => i1 > i0);
    let drawing = 0;
    for (const [i0, i1] of idle) drawing += overlap(frames, i0, i1);
    const total = idle.reduce((sum, [i0, i1]) => sum + (i1 - i0), 0);
    return {
      ms: Math.round(c.t1 - c.t0),
      idle_ms: Math.round(total),
      drawing_ms: Math.round(drawing),
      frames: frames.filter(([f]) => f >= c.t0 && f <= c.t1).length,
    };
  });
window.addEventListener('load', async () => {
  const ipc = window.webkit.messageHandlers.ipc;
  const call = async (cmd, args = {}) => JSON.parse(await ipc.postMessage({ cmd, args })).ok;
  // The key's time on the page's clock: when the X server was given it.
  const press = async (key) => (await call('bench_press', { key })) - performance.timeOrigin;
  try {
    const config = await call('bench_config');
    const b = window.__nuvrelBench;
    const id = await b.openTerminal();
    b.terms[id].focus();
    if (config.pty_runs > 0) {
      // The shell's own time for the cat: until the terminal's last read, give or take what
      // the pseudo-terminal holds (what a VTE terminal is timed by too).
      const pty_cat_ms = [];
      for (let run = 0; run < config.pty_runs; run++) {
        await b.run(id, 'clear');
        const from = b.state[id].marks.length;
        await b.run(id, `s=\${EPOCHREALTIME/./}; cat ${config.file}; e=\${EPOCHREALTIME/./}; ` +
                        `printf '\\e]7777;pty%d\\a' $((e-s))`);
        const mark = b.state[id].marks.slice(from).find((m) => m.tag.startsWith('pty'));
        pty_cat_ms.push(Math.round(Number(mark.tag.slice(3)) / 1000));
      }
      await call('bench_result', { result: { pty_cat_ms } });
      return;
    }
    const echo = [];
    for (let run = 0; run < 3; run++) echo.push(await b.keystrokeEcho(id, 100, press));
    const from = deliveries.length;
    // The probe's own animation frames may add drawing: only when asked for.
    framing = config.drawing;
    if (framing) requestAnimationFrame(frameTick);
    const output = await b.outputRatio(id, config);
    framing = false;
    output.deliveries = deliveriesFrom(from);
    if (config.drawing) output.cat_idle = catIdleSplit();
    await call('bench_result', { result: { echo, output } });
  } catch (e) {
    await call('bench_result', { error: String(e && e.stack || e) });
  }
});
)JS";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0.0 : xs[(xs.size() - 1) / 2];
}

// The real program started `runs` times, each in a home of its own under `base`: milliseconds
// from exec until its one window is mapped and until the page has drawn it.
JsonValue time_starts(const fs::path& base, int runs) {
    using desktop_test::TopLevel;
    using std::chrono::milliseconds;
    desktop_test::Screen screen;
    if (!screen.ok()) return JsonValue::object({{"error", "no display with XTEST"}});
    std::vector<double> mapped, drawn;
    for (int run = 0; run < runs; ++run) {
        desktop_test::Program program(base / ("start-" + std::to_string(run)));
        if (program.pid() <= 0) return JsonValue::object({{"error", "the program did not start"}});
        const auto since_exec = [&] {
            return std::chrono::duration<double, std::milli>(desktop_test::Clock::now() -
                                                             program.spawned_at())
                .count();
        };
        const auto main_window = [&]() -> std::optional<TopLevel> {
            auto list = screen.windows_of(program.pid());
            if (list.size() != 1 || list[0].rect.width != 1200) return std::nullopt;
            return list[0];
        };
        if (!desktop_test::eventually_value(main_window, milliseconds(60000), milliseconds(1)))
            return JsonValue::object({{"error", "no window within a minute"}});
        mapped.push_back(since_exec());
        const auto page_drawn = [&]() -> std::optional<TopLevel> {
            auto window = main_window();
            if (!window || desktop_test::share_drawn(screen.grab(
                               desktop_test::offset({200, 44, 50, 18}, *window))) < 0.02)
                return std::nullopt;
            return window;
        };
        if (!desktop_test::eventually_value(page_drawn, milliseconds(60000), milliseconds(1)))
            return JsonValue::object({{"error", "the page was not drawn within a minute"}});
        drawn.push_back(since_exec());
    }
    const auto summary = [](const std::vector<double>& xs) {
        JsonValue out = JsonValue::object();
        for (double x : xs)
            out["runs_ms"].push_back(JsonValue(std::round(x)));
        out["median_ms"] = JsonValue(std::round(median(xs)));
        return out;
    };
    JsonValue out = JsonValue::object();
    out["mapped"] = summary(mapped);
    out["drawn"] = summary(drawn);
    return out;
}

// Real key presses into the program's window through the X server.
class Keyboard {
public:
    Keyboard() : conn_(xcb_connect(nullptr, nullptr)) {}
    ~Keyboard() { xcb_disconnect(conn_); }

    // "a".."z", "Shift+KeyQ", "Control+c": modifiers held around one key. The wall clock's
    // milliseconds when the key went to the X server (the page's clock is the wall clock's,
    // from performance.timeOrigin): the web view's keydown times are the X events' own, whose
    // clock is the server's.
    std::optional<double> press(const std::string& key) {
        if (!focused_ && !focus_window()) return std::nullopt;
        std::vector<guint> held;
        std::string rest = key;
        for (auto [name, keyval] :
             {std::pair{"Shift+", GDK_KEY_Shift_L}, std::pair{"Control+", GDK_KEY_Control_L}}) {
            if (rest.starts_with(name)) {
                held.push_back(keyval);
                rest.erase(0, std::string_view(name).size());
            }
        }
        if (rest.starts_with("Key"))
            rest = std::string(1, static_cast<char>(std::tolower(rest[3])));
        if (rest.size() != 1) return std::nullopt;
        const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(rest[0]));
        for (guint k : held)
            fake(XCB_KEY_PRESS, k);
        xcb_flush(conn_);
        const double sent = std::chrono::duration<double, std::milli>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        fake(XCB_KEY_PRESS, keyval);
        fake(XCB_KEY_RELEASE, keyval);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            fake(XCB_KEY_RELEASE, *it);
        xcb_flush(conn_);
        return sent;
    }

private:
    // The X focus to the program's window, the pointer over it.
    bool focus_window() {
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* main = nullptr;
        for (GList* w = windows; w; w = w->next) {
            if (gtk_widget_get_visible(GTK_WIDGET(w->data))) main = GTK_WIDGET(w->data);
        }
        g_list_free(windows);
        if (!main || !gtk_widget_get_window(main)) return false;
        gtk_window_present(GTK_WINDOW(main));
        const auto xid =
            static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(main)));
        xcb_warp_pointer(conn_, XCB_NONE, xid, 0, 0, 0, 0, 400, 400);
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, xid, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        focused_ = true;
        return true;
    }

    void fake(std::uint8_t type, guint keyval) {
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (!gdk_keymap_get_entries_for_keyval(
                gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) ||
            n == 0)
            return;
        const auto code = static_cast<std::uint8_t>(keys[0].keycode);
        g_free(keys);
        xcb_test_fake_input(conn_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    xcb_connection_t* conn_;
    bool focused_ = false;
};

// The program's own window host with the measuring script in front of the page's scripts, and
// the three commands the scenario uses.
class BenchHost final : public WindowHost {
public:
    BenchHost(App& app, std::string script, JsonValue config)
        : app_(app), script_(std::move(script)), config_(std::move(config)) {}

    void handle_page_call(PageCall call) override {
        if (call.command == "bench_config") {
            call.reply.resolve(config_);
        } else if (call.command == "bench_press") {
            const JsonValue* key = call.args.get("key");
            const std::optional<double> sent =
                key && key->as_string() ? keyboard_.press(*key->as_string()) : std::nullopt;
            if (sent)
                call.reply.resolve(JsonValue(*sent));
            else
                call.reply.reject("no key pressed");
        } else if (call.command == "bench_result") {
            result = call.args.value();
            call.reply.resolve(JsonValue());
            app_.windows().quit(0);
        } else {
            app_.handle_page_call(std::move(call));
        }
    }
    std::optional<ServedAsset> serve_asset(std::string_view path, std::string* csp) const override {
        if (path == "/__bench.js")
            return ServedAsset{"/__bench.js", "text/javascript",
                               std::make_shared<const std::string>(script_)};
        auto asset = app_.serve_asset(path, csp);
        if (!asset || asset->path != "/index.html") return asset;
        // A classic script runs before the page's module scripts: its hooks are in place first.
        std::string page = *asset->bytes;
        const auto head = page.find("<head>");
        if (head != std::string::npos)
            page.insert(head + 6, R"(<script src="/__bench.js"></script>)");
        asset->bytes = std::make_shared<const std::string>(std::move(page));
        return asset;
    }
    void on_window_destroyed(const std::string& label) override { app_.on_window_destroyed(label); }
    const AppContext& context() const override { return app_.context(); }
    OutputFlow& output_flow() override { return app_.output_flow(); }

    std::optional<JsonValue> result;

private:
    App& app_;
    std::string script_;
    JsonValue config_;
    Keyboard keyboard_;
};

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int start_runs = argc > 3 ? std::atoi(argv[3]) : 3;
    // Only the shell-timed cat, this many times (bench/desktop/vte_compare.sh).
    const int pty_runs = argc > 4 ? std::atoi(argv[4]) : 0;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no display: run under scripts/with-test-services\n");
        return 2;
    }
    const std::string load_before = machine_load();

    char tmpl[] = "/tmp/nuvrel-desktop-bench-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    for (auto [name, sub] :
         {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
        fs::create_directories(home / sub);
        setenv(name, (home / sub).c_str(), 1);
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    // First, while nothing else of the benchmark runs: the program's own start.
    const JsonValue start = time_starts(home, start_runs);

    const std::size_t lines = static_cast<std::size_t>(mib) * 1024 * 1024 / std::strlen(kLine);
    const fs::path file = home / "big.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < lines; ++i)
            out << kLine;
        out << kEndMark;
    }
    const std::string script =
        read_file(fs::path(NUVREL_SOURCE_DIR) / "bench/page/measure.js") + kScenario;
    JsonValue config =
        JsonValue::object({{"file", JsonValue(file.string())},
                           {"lines", JsonValue(static_cast<std::uint64_t>(lines))},
                           {"line", JsonValue(std::string(kLine))},
                           {"runs", JsonValue(static_cast<std::uint64_t>(runs))},
                           {"pty_runs", JsonValue(static_cast<std::uint64_t>(pty_runs))},
                           {"drawing", JsonValue(std::getenv("NUVREL_BENCH_DRAWING") != nullptr)}});

    int code = 1;
    std::optional<JsonValue> result;
    {
        nuvrel_core::runtime::Runtime runtime;
        Builder builder;
        builder.executor(runtime.executor());
        builder.plugin(shell_plugin())
            .plugin(dialog_plugin())
            .plugin(updater_plugin())
            .plugin(os_plugin());
        builder.manage(
            std::make_shared<nuvrel_core::app::AppState>(nuvrel_core::app::AppState::create()));
        auto emitter = std::make_shared<FrameworkPageEmitter>();
        builder.manage(emitter);
        builder.invoke_handler(dispatch_command);
        builder.setup([](App&) -> WindowResult<void> { return {}; });
        builder.window_backend(make_desktop_backend());
        auto app = builder.build(build_app_context(embedded_assets()));
        if (!app) {
            std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
            return 1;
        }
        emitter->bind(app->get());
        BenchHost host(**app, script, std::move(config));
        (*app)->windows().attach(host);
        code = (*app)->run();
        result = host.result;
    }
    fs::remove_all(home);
    if (code != 0 || !result) {
        std::fprintf(stderr, "the window closed without a result (exit %d)\n", code);
        return 1;
    }
    std::cout << "{\"where\":\"desktop window (WebKitGTK, message handler path)\",\"load_before\":";
    std::string text;
    nuvrel_core::json::write_string(text, load_before);
    text += ",\"load_after\":";
    nuvrel_core::json::write_string(text, machine_load());
    text += ",\"goals\":\"echo median <= 8 ms, p99 <= 40 ms; ratio >= 0.9\",\"start\":";
    text += nuvrel_core::json::to_string(start);
    text += ",\"measured\":";
    text += nuvrel_core::json::to_string(*result);
    std::cout << text << "}\n";
    return result->get("error") ? 1 : 0;
}
