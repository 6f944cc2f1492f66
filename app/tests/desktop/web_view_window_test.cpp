/*
 * Drives real WebKitGTK windows inside the test process and checks what passes between a page and
 * the native side. The fixture's hooks serve a page from memory and record every call it makes in
 * calls_. A test creates a host, opens a window and then turns the GTK main loop by hand until the
 * expected message is recorded. Nothing else turns that loop, so a wait has to spin and not sleep.
 * The later cases check which addresses count as the program's own and that foreign pages cannot
 * call in.
 */
#include "desktop/web_view_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "desktop/gtk_thread.hpp"
#include "desktop/output_script.hpp"
#include "desktop/software_gl.hpp"
#include "private_display.hpp"

using namespace nuvrel_app_lib::desktop;

namespace {

// Calls the native side, then reports the reply and every event back through the same handler.
const char* kPage = R"(<!doctype html><html><body><script>
const ipc = window.webkit.messageHandlers.ipc;
window.__nuvrelEvent = (name, payload) => ipc.postMessage({cmd: 'saw_event', args: {name, payload}});
ipc.postMessage({cmd: 'ping', args: {n: 1}}).then(reply => ipc.postMessage({cmd: 'got', args: {reply}}));
</script></body></html>)";

// Says whether it has WebGL, and hands back what a native call gives its function.
const char* kOutputPage = R"(<!doctype html><html><body><script>
const ipc = window.webkit.messageHandlers.ipc;
const canvas = document.createElement('canvas');
const webgl = !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
window.__nuvrelOutput = (id, data, replay) =>
  ipc.postMessage({cmd: 'output', args: {id, bytes: [...Uint8Array.fromBase64(data)], replay}});
window.__nuvrelOutputBytes = (id, data, replay) => ipc.postMessage(
  {cmd: 'output_bytes', args: {id, bytes: [...data], replay, typed: data instanceof Uint8Array}});
window.__nuvrelEvent = (name) => ipc.postMessage({cmd: 'event', args: {name}});
ipc.postMessage({cmd: 'loaded', args: {webgl}});
</script></body></html>)";

// One call from a page as the invoke hook saw it. The message stays raw JSON text, which the tests
// search without parsing.
struct Recorded {
    std::string label;
    std::string message;
};

// Iterates the default main context without blocking, so the deadline is checked even when no
// event comes in; the price is a busy loop. A condition that is always false turns this into a
// fixed wait during which events are still handled.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met by the very last iteration still counts.
    return done();
}

class WebViewWindowTest : public testing::Test {
protected:
    // The display has to be there before GTK is initialised, and both happen once per process: the
    // statics keep the first result, so a failure there fails every later case too.
    void SetUp() override {
        // GTK keeps its first display for the life of the process, so all cases share one.
        static const bool has_display = shared_or_private_display();
        ASSERT_TRUE(has_display);
        static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(gtk_ready);
        mark_gtk_thread();
        // The process id keeps test programs running at the same time apart. Cases within one
        // process share the path, which is why TearDown removes it.
        root_ = std::filesystem::path(testing::TempDir()) / ("webview-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The lambdas read page_ and keep_open_ when they are called, not when they are made, so a
    // test can change either field after the host has its hooks.
    WebViewHooks hooks() {
        WebViewHooks h;
        h.resource = [this](const std::string& path) -> std::optional<PageResource> {
            if (path != "/") return std::nullopt;
            return PageResource{page_, "text/html", ""};
        };
        h.invoke = [this](const std::string& label, std::string message,
                          std::function<void(std::string)> reply) {
            // Recorded before the reply goes out, so the call is already in the list when the page
            // reacts to its answer.
            calls_.push_back({label, message});
            reply(R"({"ok":"pong"})");
        };
        // True keeps the window open, false lets it close.
        h.close_requested = [this](const std::string&) { return keep_open_; };
        return h;
    }

    std::filesystem::path root_;
    const char* page_ = kPage;
    std::vector<Recorded> calls_;
    bool keep_open_ = true;
};

// Plain substring search over the raw messages, so the part must match the JSON's spacing and
// escapes. The closing quote matters: "cmd":"output" with it does not match a message holding
// "cmd":"output_bytes".
bool has_call(const std::vector<Recorded>& calls, const std::string& part) {
    for (const auto& c : calls) {
        if (c.message.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST_F(WebViewWindowTest, CommandsRoundTripEventsArriveAndCloseRequestsAreAsked) {
    WebViewHost host((root_ / "data").string(), (root_ / "cache").string(), hooks());
    bool last_closed = false;
    host.on_last_window_closed([&] { last_closed = true; });
    std::string error;
    WindowSpec spec;
    spec.label = "main";
    spec.width = 640;
    spec.height = 480;
    spec.decorated = false;
    WebViewWindow* window = host.create_window(spec, error);
    ASSERT_NE(window, nullptr) << error;

    // The page posts this only after its ping was answered, so from here on both directions have
    // worked.
    ASSERT_TRUE(spin_until([&] { return has_call(calls_, R"("cmd":"got")"); }));
    EXPECT_EQ(calls_.front().label, "main");
    // Members in any order: WebKit keeps theirs only while it composites with OpenGL.
    EXPECT_NE(calls_.front().message.find(R"("cmd":"ping")"), std::string::npos);
    EXPECT_NE(calls_.front().message.find(R"("args":{"n":1})"), std::string::npos);
    // The reply reaches the page as a string and not as an object, so its quotes come back
    // escaped.
    EXPECT_TRUE(has_call(calls_, R"("reply":"{\"ok\":\"pong\"}")"));

    // Name and payload are both handed over as JSON text, hence the quotes inside the name.
    window->evaluate_script(event_dispatch_script(R"("session:output")", R"({"data":[104,105]})"));
    ASSERT_TRUE(spin_until([&] { return has_call(calls_, R"("name":"session:output")"); }));

    unsigned width = 0, height = 0;
    EXPECT_TRUE(window->outer_size(width, height));
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);

    gtk_window_close(GTK_WINDOW(window->widget()));
    // The close request is delivered from the main loop, so the loop must turn before the window's
    // survival means anything. There is no event to wait for, only a fixed 200 ms.
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_NE(host.find("main"), nullptr) << "kept open while its page decides";

    keep_open_ = false;
    gtk_window_close(GTK_WINDOW(window->widget()));
    ASSERT_TRUE(spin_until([&] { return last_closed; }));
    EXPECT_EQ(host.find("main"), nullptr);
}

TEST_F(WebViewWindowTest, OutputReachesThePageAsBytesOrCallArgumentsAndSoftwareOpenGlGivesNoWebGl) {
    // Must be set before the window is created, since the resource hook hands out whatever page_
    // holds when the page loads.
    page_ = kOutputPage;
    WebViewHost host((root_ / "data").string(), (root_ / "cache").string(), hooks());
    std::string error;
    WindowSpec spec;
    spec.label = "main";
    WebViewWindow* window = host.create_window(spec, error);
    ASSERT_NE(window, nullptr) << error;
    ASSERT_TRUE(spin_until([&] { return has_call(calls_, R"("cmd":"loaded")"); }));
    // This display (Xvfb) has no graphics driver: its OpenGL is Mesa's llvmpipe.
    ASSERT_TRUE(gl_is_drawn_in_software());
    EXPECT_TRUE(has_call(calls_, R"("webgl":false)"));

    // Values that a detour through text would cut or change: a zero byte, 0xff, which is never
    // valid UTF-8, and a CR LF pair. The page must report them as 111,107,0,255,13,10.
    const std::uint8_t bytes[] = {'o', 'k', 0, 0xff, '\r', '\n'};
    // Looks at the newest call only, so the delivery under test must be the last one recorded. The
    // quote inside the id s"1 shows that the id is escaped on its way into the page.
    const auto expect_delivered = [&](const char* command) {
        const std::string& got = calls_.back().message;
        EXPECT_NE(got.find(command), std::string::npos) << got;
        for (const char* part :
             {R"("id":"s\"1")", R"("bytes":[111,107,0,255,13,10])", R"("replay":true)"})
            EXPECT_NE(got.find(part), std::string::npos) << part << " in " << got;
    };
    bool done = false;
    ASSERT_TRUE(window->call_function(
        kOutputDeliveryBody, output_delivery_arguments("s\"1", bytes, true), [&] { done = true; }));
    // Completion of the call and arrival of the page's message are separate events whose order is
    // not assumed, so both are awaited.
    ASSERT_TRUE(spin_until([&] { return done && has_call(calls_, R"("cmd":"output")"); }));
    expect_delivered(R"("cmd":"output")");

    // The page's extension said it is there: output goes as bytes, a typed array in the page,
    // and an event sent right after it runs after it.
    ASSERT_TRUE(spin_until([&] { return window->takes_output_bytes(); }));
    // Reset, or the first delivery's true would end the next wait too early.
    done = false;
    ASSERT_TRUE(window->deliver_output("s\"1", bytes, true, [&] { done = true; }));
    window->evaluate_script(event_dispatch_script(R"("after")", "null"));
    ASSERT_TRUE(spin_until([&] { return done && has_call(calls_, R"("name":"after")"); }));
    ASSERT_GE(calls_.size(), 2u);
    // Removes the event to bring the output message to the end. Had the event overtaken the
    // output, the check below would find the wrong message there.
    calls_.pop_back();
    expect_delivered(R"("cmd":"output_bytes")");
    EXPECT_NE(calls_.back().message.find(R"("typed":true)"), std::string::npos);
    window->destroy();
}

TEST_F(WebViewWindowTest, DuplicateLabelsAreRefused) {
    WebViewHost host((root_ / "data").string(), (root_ / "cache").string(), hooks());
    std::string error;
    WindowSpec spec;
    spec.label = "mini-1";
    spec.visible = false;
    ASSERT_NE(host.create_window(spec, error), nullptr);
    // The refusal leaves the first window in place, as the lookup and destroy below rely on.
    EXPECT_EQ(host.create_window(spec, error), nullptr);
    EXPECT_NE(error.find("mini-1"), std::string::npos);
    host.find("mini-1")->destroy();
    // Checked without turning the loop: the host has forgotten the window by the time destroy
    // returns.
    EXPECT_EQ(host.window_count(), 0u);
}

TEST(OwnPageUri, OnlyTheLocalhostOriginOfOurScheme) {
    struct Row {
        const char* uri;
        bool own;
    };
    // Scheme and host compare without regard to case, but the host must match as a whole, with no
    // port and no user part. A null address is an accepted input and counts as foreign.
    const Row rows[] = {
        {"nuvrel://localhost/", true},
        {"nuvrel://localhost/src/mini-window.html?label=mini-1", true},
        {"NUVREL://LOCALHOST/", true},
        {"nuvrel://localhost:8080/", false},
        {"nuvrel://user@localhost/", false},
        {"nuvrel://localhost.evil.example/", false},
        {"nuvrel://elsewhere/", false},
        {"http://localhost/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_own_page_uri(row.uri), row.own) << (row.uri ? row.uri : "(null)");
    }
}

namespace {

// Every page announces itself with its address; a foreign page that got to call would show up.
const char* kAnnouncingPage = R"(<!doctype html><html><body><script>
window.webkit.messageHandlers.ipc.postMessage({cmd: 'loaded', args: {href: location.href}})
  .then(reply => { document.title = 'reply ' + reply; });
</script></body></html>)";

class NavigationPolicyTest : public WebViewWindowTest {
protected:
    WebViewHooks policy_hooks() {
        WebViewHooks h = hooks();
        // Answers every path with the announcing page, so whatever gets loaded through this hook
        // would give itself away by a call.
        h.resource = [](const std::string&) -> std::optional<PageResource> {
            return PageResource{kAnnouncingPage, "text/html", ""};
        };
        h.open_external = [this](const std::string& url) { external_.push_back(url); };
        return h;
    }

    std::vector<std::string> hrefs() const {
        std::vector<std::string> out;
        for (const auto& c : calls_) {
            auto at = c.message.find(R"("href":")");
            if (at != std::string::npos) {
                at += 8;
                out.push_back(c.message.substr(at, c.message.find('"', at) - at));
            }
        }
        return out;
    }

    std::vector<std::string> external_;
};

}  // namespace

// The view stays on our pages whatever its page asks for; web addresses go to the browser and
// no page from elsewhere gets to call a command.
TEST_F(NavigationPolicyTest, PagesFromElsewhereNeverLoadNorCall) {
    WebViewHost host((root_ / "data").string(), (root_ / "cache").string(), policy_hooks());
    std::string error;
    WindowSpec spec;
    spec.label = "main";
    spec.page = "/own";
    WebViewWindow* window = host.create_window(spec, error);
    ASSERT_NE(window, nullptr) << error;
    ASSERT_TRUE(spin_until([&] { return !calls_.empty(); }));
    EXPECT_EQ(hrefs(), std::vector<std::string>{"nuvrel://localhost/own"});

    struct Attempt {
        const char* script;
        const char* to_browser;  // nullptr: nothing is handed on
    };
    // The last attempt wraps the page's own markup in a data address, so that frame would run the
    // same announcing script if it could.
    const Attempt attempts[] = {
        {"location.href = 'nuvrel://elsewhere/page';", nullptr},
        {"location.href = 'http://example.com/page';", "http://example.com/page"},
        {"document.body.appendChild(Object.assign(document.createElement('iframe'),"
         " {src: 'nuvrel://elsewhere/frame'}));",
         nullptr},
        {"document.body.appendChild(Object.assign(document.createElement('iframe'),"
         " {src: 'data:text/html,' + encodeURIComponent(document.documentElement.outerHTML)}));",
         nullptr},
    };
    std::vector<std::string> expected_external;
    // All attempts run in one window, so each depends on the one before having left the own page
    // in place.
    for (const auto& attempt : attempts) {
        window->evaluate_script(attempt.script);
        if (attempt.to_browser) {
            expected_external.emplace_back(attempt.to_browser);
            EXPECT_TRUE(spin_until([&] { return external_.size() == expected_external.size(); }))
                << attempt.script;
        } else {
            // Nothing is expected to happen, so the loop gets a fixed time in which a wrong load
            // or call could show up.
            spin_until([] { return false; }, std::chrono::milliseconds(700));
        }
    }
    // A page from elsewhere put there by the program itself still calls nothing.
    webkit_web_view_load_html(window->web_view(), kAnnouncingPage, "nuvrel://elsewhere/html");
    spin_until([] { return false; }, std::chrono::milliseconds(1500));

    // Exactly one entry: a second load of the own page would add another and fail here too.
    EXPECT_EQ(hrefs(), std::vector<std::string>{"nuvrel://localhost/own"});
    EXPECT_EQ(external_, expected_external);
    EXPECT_EQ(host.window_count(), 1u);
    EXPECT_STREQ(webkit_web_view_get_uri(window->web_view()), "nuvrel://localhost/own");
}
