/*
 * Calls the window commands with JSON arguments and checks their exact JSON answers, error texts
 * and page events against a backend that records what it is asked and can be told to fail. Tabs
 * travel between windows through two stores: a pending tab, kept under the new window's label
 * until that window takes it, and a merge queue that is emptied by reading it. Layouts go through
 * a file in the data directory instead. The fixtures with scale 2 and 1.5 exist to tell logical
 * pixels from physical ones, which would look alike at scale 1.
 */
#include "commands/window_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::Answer;
using testing::CommandFixture;
namespace fs = std::filesystem;

// Gives the payload of the earliest event with this name and ignores later ones; an empty string
// means there was none.
std::string payload_of(const std::vector<testing::FaultyBackend::Event>& events,
                       std::string_view name) {
    for (const auto& e : events) {
        if (e.name == name) return e.payload;
    }
    return {};
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowCommandsTest : public CommandFixture {
protected:
    // Without the drain, a merge left over from one test would turn up in the next test's
    // get_pending_merges. The base SetUp has to run as well, since this override replaces it.
    void SetUp() override {
        CommandFixture::SetUp();
        (void)PendingMerges::global().take_all();  // the queue is process-wide
    }
};

TEST_F(WindowCommandsTest, CommandsAreRegisteredAsTasks) {
    for (const char* name :
         {"create_mini_window", "get_pending_tab", "transfer_tab", "request_merge_to_main",
          "get_pending_merges", "find_merge_target", "get_window_info", "close_window",
          "load_window_layout", "save_window_layout"}) {
        // The name is printed on failure because the check runs in a loop and would not otherwise
        // say which command it was.
        EXPECT_EQ(application_commands().run_mode(name), CommandTable::RunMode::task) << name;
    }
}

// ---- mini windows and pending tabs ------------------------------------------------------

TEST_F(WindowCommandsTest, MiniWindowWithDefaultsStoresItsTabForOneTake) {
    // Position, size and serializedBuffer are left out here, so the window checks below see the
    // defaults: 800 x 600 at (100, 100).
    auto created = call(
        "create_mini_window",
        R"({"tabId":"terminal-s1","tabData":{"type":"terminal","sessionId":"s1","label":"bash",)"
        R"("customLabel":null}})");
    ASSERT_TRUE(created.ok) << created.error;
    // The label is generated anew for each window, so the expected texts below are built around
    // the one returned.
    const std::string label = *created.value["window_id"].as_string();
    EXPECT_EQ(created.text(), R"({"window_id":")" + label + R"("})");
    // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
    EXPECT_TRUE(std::regex_match(
        label,
        std::regex("mini-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << label;

    auto w = backend_->inner().window(label);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->config.url, "src/mini-window.html");
    EXPECT_EQ(w->config.title, "Nuvrel");
    EXPECT_EQ(w->config.width, 800);
    EXPECT_EQ(w->config.height, 600);
    EXPECT_EQ(w->config.x, 100);
    EXPECT_EQ(w->config.y, 100);

    auto events = backend_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tab:removed");
    // This tab:removed names only the tab and its new window; the one sent by transfer_tab carries
    // sourceWindowId too.
    EXPECT_EQ(events[0].payload, R"({"tabId":"terminal-s1","targetWindowId":")" + label + R"("})");

    // Members in key order, the tab description passed through; taken once.
    auto tab = call("get_pending_tab", R"({"windowId":")" + label + R"("})", label);
    ASSERT_TRUE(tab.ok);
    EXPECT_EQ(tab.text(),
              R"({"serializedBuffer":null,"sourceWindowId":"main","tabData":{"customLabel":null,)"
              R"("label":"bash","sessionId":"s1","type":"terminal"},"tabId":"terminal-s1"})");
    // A second take succeeds with null instead of failing, so a page that asks twice sees no
    // error.
    auto again = call("get_pending_tab", R"({"windowId":")" + label + R"("})", label);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());

    // The same holds for labels under which no tab was ever stored, whether or not they look like
    // a mini window's.
    for (const char* other : {R"({"windowId":"main"})", R"({"windowId":"mini-unknown"})"}) {
        auto none = call("get_pending_tab", other);
        ASSERT_TRUE(none.ok);
        EXPECT_TRUE(none.value.is_null()) << other;
    }
}

TEST_F(WindowCommandsTest, MiniWindowTakesSizeAndPositionInEitherFormIndependently) {
    struct Case {
        const char* extra;
        double x, y, width, height;
    };
    // Both the object form and the [a, b] pair are accepted, and position and size are decoded
    // separately. The third case omits the position and gets (100, 100); the fourth passes a null
    // size and gets 800 x 600, so null counts as absent.
    const Case cases[] = {
        {R"("position":{"x":300,"y":200},"size":{"width":800,"height":500})", 300, 200, 800, 500},
        {R"("position":[300,200],"size":[640.5,480])", 300, 200, 640.5, 480},
        {R"("size":{"width":1024,"height":700})", 100, 100, 1024, 700},
        {R"("position":{"x":-50,"y":20},"size":null)", -50, 20, 800, 600},
    };
    // Collects the labels to show that four windows made with the same tabId still get four
    // different ones.
    std::set<std::string> labels;
    for (const auto& c : cases) {
        auto r = call(
            "create_mini_window",
            std::string(R"({"tabId":"t","tabData":{},"serializedBuffer":"abc",)") + c.extra + "}");
        ASSERT_TRUE(r.ok) << c.extra << ": " << r.error;
        const std::string label = *r.value["window_id"].as_string();
        labels.insert(label);
        auto w = backend_->inner().window(label);
        ASSERT_TRUE(w) << c.extra;
        EXPECT_EQ(w->config.x, c.x) << c.extra;
        EXPECT_EQ(w->config.y, c.y) << c.extra;
        EXPECT_EQ(w->config.width, c.width) << c.extra;
        EXPECT_EQ(w->config.height, c.height) << c.extra;
        auto tab = call("get_pending_tab", R"({"windowId":")" + label + R"("})");
        // The buffer must come back with the tab, whichever geometry the window was given.
        EXPECT_EQ(*tab.value["serializedBuffer"].as_string(), "abc");
    }
    EXPECT_EQ(labels.size(), std::size(cases));
}

TEST_F(WindowCommandsTest, MiniWindowGeometryOutOfRangeIsRefusedClearly) {
    // Sides must lie in 1 to 16384 and coordinates in -16384 to 16384, so 0 and 16385 are the
    // nearest whole sizes refused. Some entries hold only the start of the message, because the
    // check below compares prefixes.
    const std::pair<const char*, const char*> cases[] = {
        {R"("size":{"width":1e300,"height":-1})",
         "윈도우 생성 실패: window size 1e+300 x -1 is out of range: each side must be from 1 to "
         "16384 logical pixels"},
        {R"("size":[0,600])", "윈도우 생성 실패: window size 0 x 600 is out of range"},
        {R"("size":[800,16385])", "윈도우 생성 실패: window size 800 x 16385 is out of range"},
        {R"("position":{"x":-1e12,"y":0})",
         "윈도우 생성 실패: window position (-1e+12, 0) is out of range: each coordinate must be "
         "from -16384 to 16384 logical pixels"},
        {R"("position":[0,3e9],"size":[800,600])",
         "윈도우 생성 실패: window position (0, 3e+09) is out of range"},
    };
    for (const auto& [extra, prefix] : cases) {
        auto r =
            call("create_mini_window", std::string(R"({"tabId":"t","tabData":{},)") + extra + "}");
        EXPECT_FALSE(r.ok) << extra;
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << extra << " -> " << r.error;
    }
    // Checked once after the loop, so it covers the five refusals together: the geometry is judged
    // before a window is opened or an event is sent.
    EXPECT_TRUE(backend_->inner().window_labels().empty());
    EXPECT_TRUE(backend_->events().empty());
    // The edges of the range are windows like any other.
    auto edge = call("create_mini_window",
                     R"({"tabId":"t","tabData":{},"position":[-16384,16384],"size":[1,16384]})");
    ASSERT_TRUE(edge.ok) << edge.error;
    auto info = call("get_window_info",
                     R"({"windowId":")" + *edge.value["window_id"].as_string() + R"("})");
    ASSERT_TRUE(info.ok) << info.error;
    // The bounds themselves are accepted, and they come back unscaled: in this fixture logical and
    // physical pixels are the same, so -16384 reads as -16384.0.
    EXPECT_EQ(info.text(), R"({"id":")" + *edge.value["window_id"].as_string() +
                               R"(","position":{"x":-16384.0,"y":16384.0},"size":{"width":1.0,)"
                               R"("height":16384.0},"is_visible":true,"is_focused":true})");
}

TEST_F(WindowCommandsTest, MiniWindowArgumentErrorsOpenNothing) {
    // Missing keys are matched by their whole message, malformed values only up to the colon,
    // which leaves the decoder's wording free. A position needs both x and y, and a width given as
    // the string "800" is not converted to a number.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"tabData":{}})",
         "invalid args `tabId` for command `create_mini_window`: command create_mini_window "
         "missing required key tabId"},
        {R"({"tabId":"t"})",
         "invalid args `tabData` for command `create_mini_window`: command create_mini_window "
         "missing required key tabData"},
        {R"({"tabId":"t","tabData":{},"position":{"x":1}})",
         "invalid args `position` for command `create_mini_window`: "},
        {R"({"tabId":"t","tabData":{},"size":{"width":"800","height":600}})",
         "invalid args `size` for command `create_mini_window`: "},
    };
    for (const auto& [args, prefix] : cases) {
        auto r = call("create_mini_window", args);
        EXPECT_FALSE(r.ok) << args;
        EXPECT_EQ(r.error.rfind(prefix, 0), 0u) << args << " -> " << r.error;
    }
    // create_requests also records attempts that fail, so an empty list means that decoding
    // stopped the command before it asked the backend for a window.
    EXPECT_TRUE(backend_->create_requests().empty());
    EXPECT_TRUE(backend_->events().empty());
}

// The tab is filed under the label of a window that then fails to open, so it has to be dropped
// again, and tab:removed must wait for success or the source window would lose its tab.
TEST_F(WindowCommandsTest, FailedBuildSendsNoEventAndForgetsTheTab) {
    backend_->fail_create = true;
    auto r = call("create_mini_window", R"({"tabId":"t","tabData":{"type":"terminal"}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "윈도우 생성 실패: no display for the window");
    EXPECT_TRUE(backend_->events().empty());

    // The failed call returns no window_id, so the label is taken from the backend's own record of
    // what was requested.
    auto requested = backend_->create_requests();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].rfind("mini-", 0), 0u);
    // Null under that very label shows that no tab was left behind for a window that will never
    // ask for it.
    auto tab = call("get_pending_tab", R"({"windowId":")" + requested[0] + R"("})");
    ASSERT_TRUE(tab.ok);
    EXPECT_TRUE(tab.value.is_null());
}

// ---- merges and transfers ---------------------------------------------------------------

TEST_F(WindowCommandsTest, MergesQueueInArrivalOrderAndAreHandedOutOnce) {
    window("main", 0, 0);
    window("mini-a", 10, 10);
    window("mini-b", 20, 20);
    auto empty = call("get_pending_merges");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.text(), "[]");

    // mini-b goes first on purpose: sorting by label or tab id would put mini-a's tab ahead, so
    // the expected list below can only be arrival order.
    ASSERT_TRUE(call("request_merge_to_main",
                     R"({"windowId":"mini-b","tabId":"terminal-2","tabData":{"n":2},)"
                     R"("serializedBuffer":"screen"})",
                     "mini-b")
                    .ok);
    ASSERT_TRUE(call("request_merge_to_main",
                     R"({"windowId":"mini-a","tabId":"terminal-1","tabData":{"n":1}})", "mini-a")
                    .ok);
    // A label that names no window: queued all the same.
    auto gone = call("request_merge_to_main",
                     R"({"windowId":"mini-gone","tabId":"terminal-3","tabData":null,)"
                     R"("serializedBuffer":null})");
    ASSERT_TRUE(gone.ok);
    EXPECT_TRUE(gone.value.is_null());

    // A merge closes the window it came from once its tab is queued, while main stays open to
    // collect it.
    EXPECT_FALSE(backend_->inner().window("mini-a"));
    EXPECT_FALSE(backend_->inner().window("mini-b"));
    EXPECT_TRUE(backend_->inner().window("main"));

    auto merges = call("get_pending_merges");
    ASSERT_TRUE(merges.ok);
    // A serializedBuffer that was omitted (terminal-1) and one passed as null (terminal-3) both
    // read null. The source window's label is not part of an entry.
    EXPECT_EQ(merges.text(),
              R"([{"serializedBuffer":"screen","tabData":{"n":2},"tabId":"terminal-2"},)"
              R"({"serializedBuffer":null,"tabData":{"n":1},"tabId":"terminal-1"},)"
              R"({"serializedBuffer":null,"tabData":null,"tabId":"terminal-3"}])");
    // The read above emptied the queue, so a tab cannot be attached twice.
    EXPECT_EQ(call("get_pending_merges").text(), "[]");
}

// Main takes the same path as a mini window except for the destroy: its tab is queued, but closing
// it would remove the window that collects merges.
TEST_F(WindowCommandsTest, MergeFromMainIsQueuedButNeverDestroysTheMainWindow) {
    window("main", 0, 0);
    auto r =
        call("request_merge_to_main", R"({"windowId":"main","tabId":"terminal-x","tabData":{}})");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(backend_->inner().window("main"));
    EXPECT_EQ(call("get_pending_merges").text(),
              R"([{"serializedBuffer":null,"tabData":{},"tabId":"terminal-x"}])");
}

// tabId is missing, so decoding fails before the queue or the window is touched. Otherwise the
// window could vanish while its tab was never handed over.
TEST_F(WindowCommandsTest, MergeWithBadArgumentsQueuesNothingAndKeepsTheWindow) {
    window("mini-a", 0, 0);
    auto r = call("request_merge_to_main", R"({"windowId":"mini-a","tabData":{}})");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(backend_->inner().window("mini-a"));
    EXPECT_EQ(call("get_pending_merges").text(), "[]");
}

TEST_F(WindowCommandsTest, TransferSendsBothEventsInOrderAndKeepsNothing) {
    // Neither window exists; nothing is checked, both events still go out.
    const std::pair<const char*, const char*> cases[] = {{"", "null"},
                                                         {R"(,"insertIndex":null)", "null"},
                                                         {R"(,"insertIndex":0)", "0"},
                                                         {R"(,"insertIndex":7)", "7"}};
    // Each pair holds the text added to the arguments and the insertIndex expected in the event.
    // An omitted index and a null one both give null, while 0 stays 0 and is not mistaken for no
    // index.
    for (const auto& [index_member, index_text] : cases) {
        auto args =
            std::string(
                R"({"sourceWindowId":"mini-x","targetWindowId":"main","tabId":"terminal-9",)"
                R"("tabData":{"b":1,"a":[2]},"serializedBuffer":"s")") +
            index_member + "}";
        // Events pile up across the loop, so each round looks only at the two added after this
        // count.
        auto before = backend_->events().size();
        auto t = call("transfer_tab", args);
        ASSERT_TRUE(t.ok) << args << ": " << t.error;
        EXPECT_TRUE(t.value.is_null());
        auto events = backend_->events();
        ASSERT_EQ(events.size(), before + 2) << args;
        EXPECT_EQ(events[before].name, "tab:transferred");
        // Members come out in key order at every depth: the tabData sent as {"b":1,"a":[2]}
        // arrives as {"a":[2],"b":1}.
        EXPECT_EQ(
            events[before].payload,
            std::string(R"({"insertIndex":)") + index_text +
                R"(,"serializedBuffer":"s","sourceWindowId":"mini-x","tabData":{"a":[2],"b":1},)"
                R"("tabId":"terminal-9","targetWindowId":"main"})");
        // The removal follows the transfer, so the tab has been announced to its target before the
        // source is told to drop it.
        EXPECT_EQ(events[before + 1].name, "tab:removed");
        EXPECT_EQ(events[before + 1].payload,
                  R"({"sourceWindowId":"mini-x","tabId":"terminal-9","targetWindowId":"main"})");
    }
    EXPECT_TRUE(backend_->inner().window_labels().empty());
    // These are pasted in as raw JSON, so the last one is the string "3". An index has to be a
    // whole number of at least 0, and a refused one sends neither event.
    for (const char* bad : {"-1", "2.5", "\"3\""}) {
        auto before = backend_->events().size();
        auto r = call("transfer_tab",
                      std::string(R"({"sourceWindowId":"a","targetWindowId":"b","tabId":"t",)"
                                  R"("tabData":{},"insertIndex":)") +
                          bad + "}");
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.error.rfind("invalid args `insertIndex` for command `transfer_tab`: ", 0), 0u)
            << r.error;
        EXPECT_EQ(backend_->events().size(), before);
    }
}

// ---- find_merge_target -----------------------------------------------------------------

class MergeTargetTest : public CommandFixture {
protected:
    // At scale 2 each physical value is double its logical one, so mixing up the two units moves a
    // window far enough to change the answers.
    MergeTargetTest() : CommandFixture(2.0) {}
    // Takes coordinates as text and pastes them in as JSON numbers, so a value such as 80.25
    // reaches the command exactly as written.
    Answer target(const std::string& source, const std::string& x, const std::string& y) {
        return call("find_merge_target", R"({"sourceWindowId":")" + source + R"(","screenX":)" + x +
                                             R"(,"screenY":)" + y + "}");
    }
};

TEST_F(MergeTargetTest, HitsTheTopBandOfAnotherWindowInLogicalPixels) {
    // Logical (100, 50), width 800 at scale 2: physical (200, 100), width 1600.
    window("mini-a", 100, 50, 800, 600);
    // The source window stands far from the points tried, so it cannot affect the results.
    window("main", 3000, 3000);
    // Confirms the setup before relying on it: 100 * 2 = 200 and 800 * 2 = 1600.
    ASSERT_EQ(backend_->inner().window("mini-a")->position.x, 200);
    ASSERT_EQ(backend_->inner().window("mini-a")->size.width, 1600u);

    // The band runs from x = 100 to 100 + 800 = 900 and from y = 50 to 110, with the edges
    // included. So (500, 110) hits and (500, 110.5) misses; (500, 300) is inside the window but
    // below the band.
    const std::tuple<const char*, const char*, bool> points[] = {
        {"500", "50", true},    {"500", "110", true},    {"100", "50", true},
        {"900", "80.25", true}, {"500", "110.5", false}, {"99.9", "60", false},
        {"900.1", "60", false}, {"500", "49.9", false},  {"500", "300", false},
    };
    for (const auto& [x, y, hit] : points) {
        auto r = target("main", x, y);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text(), hit ? R"("mini-a")" : "null") << "(" << x << ", " << y << ")";
    }
    // Never the source window.
    EXPECT_EQ(target("mini-a", "500", "50").text(), "null");
}

TEST_F(MergeTargetTest, SkipsMinimizedAndUnmeasurableWindows) {
    // The windows in this test share one place, so (500, 50) lies in the band of each and only the
    // skipping decides the answer.
    window("main", 100, 50);
    EXPECT_EQ(target("main", "500", "50").text(), "null");  // only the source is open

    // mini-a stays minimized to the end, so it never competes with mini-b below.
    window("mini-a", 100, 50);
    ASSERT_TRUE(backend_->inner().minimize("mini-a"));
    EXPECT_EQ(target("main", "500", "50").text(), "null");

    window("mini-b", 100, 50);
    // A window whose minimized state or position cannot be read is passed over, and the search
    // itself does not fail because of it.
    backend_->fail_minimized.insert("mini-b");
    EXPECT_EQ(target("main", "500", "50").text(), "null");
    backend_->fail_minimized.clear();
    backend_->fail_position.insert("mini-b");
    EXPECT_EQ(target("main", "500", "50").text(), "null");
    backend_->fail_position.clear();
    // With the faults cleared the same point hits mini-b, so the earlier nulls came from the
    // faults and not from the geometry.
    EXPECT_EQ(target("main", "500", "50").text(), R"("mini-b")");
}

TEST_F(MergeTargetTest, WindowWithoutScaleIsMeasuredInPhysicalPixels) {
    window("mini-a", 100, 50);  // physical (200, 100), width 1600
    // Without a scale the physical numbers are used as they are: left edge 200, right edge 200 +
    // 1600 = 1800, top 100. So x = 1700 hits although the logical right edge is 900, x = 150 is
    // left of the window, and y = 50 is above it.
    backend_->fail_scale.insert("mini-a");
    EXPECT_EQ(target("main", "1700", "150").text(), R"("mini-a")");
    EXPECT_EQ(target("main", "150", "120").text(), "null");
    EXPECT_EQ(target("main", "500", "50").text(), "null");
}

// ---- window information and closing ----------------------------------------------------

class WindowInfoTest : public CommandFixture {
protected:
    // 1.5 gives physical values that differ from the logical ones yet stay whole for the numbers
    // used below.
    WindowInfoTest() : CommandFixture(1.5) {}
};

TEST_F(WindowInfoTest, ReportsPhysicalGeometryAndState) {
    // Given in logical pixels and reported in physical ones: 100 * 1.5 = 150, 50 * 1.5 = 75, 800 *
    // 1.5 = 1200 and 600 * 1.5 = 900.
    window("main", 100, 50, 800, 600);
    auto r = call("get_window_info", R"({"windowId":"main"})");
    ASSERT_TRUE(r.ok) << r.error;
    // Members in declaration order, whole numbers as doubles.
    EXPECT_EQ(r.text(), R"({"id":"main","position":{"x":150.0,"y":75.0},"size":{"width":1200.0,)"
                        R"("height":900.0},"is_visible":true,"is_focused":true})");
    EXPECT_EQ(*r.value["id"].as_string(), "main");
    EXPECT_EQ(r.value["position"]["x"].as_f64(), 150.0);
    EXPECT_EQ(r.value["position"]["y"].as_f64(), 75.0);
    EXPECT_EQ(r.value["size"]["width"].as_f64(), 1200.0);
    EXPECT_EQ(r.value["size"]["height"].as_f64(), 900.0);
    EXPECT_EQ(r.value["is_visible"].as_bool(), true);
    EXPECT_EQ(r.value["is_focused"].as_bool(), true);

    // Labels are compared with case, so "Main" is an unknown window and not the main one.
    auto unknown = call("get_window_info", R"({"windowId":"Main"})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "윈도우를 찾을 수 없습니다");
    // An unreadable position is an error here, unlike in find_merge_target, which skips such a
    // window.
    backend_->fail_position.insert("main");
    auto failed = call("get_window_info", R"({"windowId":"main"})");
    EXPECT_EQ(failed.error, "위치 조회 실패: position unknown");
}

TEST_F(WindowCommandsTest, CloseRefusesMainAndUnknownLabelsWithoutAnEvent) {
    window("main", 0, 0);
    auto main = call("close_window", R"({"windowId":"main"})");
    EXPECT_EQ(main.error, "메인 윈도우는 닫을 수 없습니다");
    // "Main" gets the not-found text and not the one for the main window, so that refusal applies
    // to the exact label alone.
    auto capital = call("close_window", R"({"windowId":"Main"})");
    EXPECT_EQ(capital.error, "윈도우를 찾을 수 없습니다");
    EXPECT_TRUE(backend_->inner().window("main"));
    // Both refusals come before the announcement, so pages never hear of a close that was turned
    // down.
    EXPECT_TRUE(backend_->events().empty());
}

TEST_F(WindowCommandsTest, CloseAnnouncesThenDestroys) {
    window("main", 0, 0);
    window("mini-a", 0, 0);
    auto r = call("close_window", R"({"windowId":"mini-a"})", "mini-a");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    auto events = backend_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "window:closing");
    EXPECT_EQ(events[0].payload, R"({"remainingTabs":[],"windowId":"mini-a"})");
    // windows_then holds the labels open when the event was sent. mini-a is still among them,
    // which proves that the event precedes the destroy.
    EXPECT_EQ(events[0].windows_then, (std::vector<std::string>{"main", "mini-a"}));
    EXPECT_FALSE(backend_->inner().window("mini-a"));

    window("mini-b", 0, 0);
    backend_->fail_destroy = true;
    auto failed = call("close_window", R"({"windowId":"mini-b"})");
    EXPECT_EQ(failed.error, "윈도우 닫기 실패: the window refused");
    // payload_of returns the first match, which is still mini-a's event; the one for mini-b shows
    // up in the count below.
    EXPECT_EQ(payload_of(backend_->events(), "window:closing"),
              R"({"remainingTabs":[],"windowId":"mini-a"})");
    EXPECT_EQ(backend_->events().size(), 2u);  // the event went out before the failed destroy
}

// ---- the layout file --------------------------------------------------------------------

constexpr const char* kLayout =
    R"({"windows":[{"id":"main","window_type":"Main","position":{"x":0,"y":0},"size":{"width":0,"height":0},)"
    R"("tabs":["terminal-a","terminal-b"],"active_tab_id":"settings"},{"id":"mini-1","window_type":"Mini",)"
    R"("position":[10.5,20],"size":[800,600],"tabs":[]}],"active_window_id":"main",)"
    R"("saved_at":"2026-12-15T04:00:00.000Z"})";

// kLayout mixes the accepted forms: the first window gives position and size as objects, the
// second as pairs and without active_tab_id.
TEST_F(WindowCommandsTest, LayoutIsNullBeforeTheFirstSaveThenRoundTrips) {
    auto none = call("load_window_layout");
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.value.is_null());
    // Loading must not create the data directory; the save that follows has to make it.
    ASSERT_FALSE(fs::exists(data_dir()));

    auto saved = call("save_window_layout", std::string(R"({"layout":)") + kLayout + "}");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_TRUE(saved.value.is_null());
    const fs::path file = data_dir() / "window-layout.json";
    ASSERT_TRUE(fs::exists(file));
    const std::string text = read_text(file);
    // The file is indented by two spaces and keeps the declared member order, with "windows" ahead
    // of "active_window_id".
    EXPECT_EQ(text.rfind("{\n  \"windows\": [\n    {\n      \"id\": \"main\",", 0), 0u) << text;
    // Written through a temporary file: nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);

    auto loaded = call("load_window_layout");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // The record as written: members in declaration order, coordinates as doubles.
    EXPECT_EQ(loaded.text(),
              R"({"windows":[{"id":"main","window_type":"Main","position":{"x":0.0,"y":0.0},)"
              R"("size":{"width":0.0,"height":0.0},"tabs":["terminal-a","terminal-b"],)"
              R"("active_tab_id":"settings"},{"id":"mini-1","window_type":"Mini",)"
              R"("position":{"x":10.5,"y":20.0},"size":{"width":800.0,"height":600.0},)"
              R"("tabs":[],"active_tab_id":null}],"active_window_id":"main",)"
              R"("saved_at":"2026-12-15T04:00:00.000Z"})");
    // Decoding kLayout directly gives the reference record, so equality shows that the shorthand
    // forms and the file's full form mean the same layout.
    auto expected = json::from_value<model::WindowLayout>(*json::parse(kLayout));
    ASSERT_TRUE(expected);
    auto got = json::from_value<model::WindowLayout>(loaded.value);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *expected);
    EXPECT_EQ(got->windows[1].position.x, 10.5);
    // The omitted active_tab_id was saved as null and is read back as no value.
    EXPECT_FALSE(got->windows[1].active_tab_id);
}

TEST_F(WindowCommandsTest, CorruptLayoutFailsToLoadAndABadLayoutIsNeverWritten) {
    // The fixture starts without this directory. The stream on the next line is a temporary, so it
    // is flushed and closed before the load reads the file.
    fs::create_directories(data_dir());
    { std::ofstream(data_dir() / "window-layout.json") << R"({"windows": [)"; }
    auto r = call("load_window_layout");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("레이아웃 불러오기 실패: Deserialization error: ", 0), 0u) << r.error;

    // "Other" is not a known window_type, so the layout fails to decode and the save never gets as
    // far as the file.
    auto bad = call("save_window_layout",
                    R"({"layout":{"windows":[{"id":"main","window_type":"Other","position":[0,0],)"
                    R"("size":[0,0],"tabs":[]}],"active_window_id":"main","saved_at":"x"}})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.rfind("invalid args `layout` for command `save_window_layout`: ", 0), 0u)
        << bad.error;
    EXPECT_FALSE(fs::exists(data_dir() / "window-layout.json"));  // the corrupt file was set aside

    // Once the corrupt file is out of the way, saving and loading work again without any manual
    // repair.
    ASSERT_TRUE(call("save_window_layout", std::string(R"({"layout":)") + kLayout + "}").ok);
    EXPECT_TRUE(call("load_window_layout").ok);
}

TEST_F(WindowCommandsTest, CorruptLayoutIsSetAsideOnceAndAReadErrorNever) {
    // Counts by prefix because the copies' names go on after "corrupt-"; each comparison adds 1 or
    // 0.
    auto corrupt_copies = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(data_dir()))
            n += e.path().filename().string().rfind("window-layout.json.corrupt-", 0) == 0;
        return n;
    };
    fs::create_directories(data_dir());
    { std::ofstream(data_dir() / "window-layout.json") << "not json"; }
    auto first = call("load_window_layout");
    EXPECT_EQ(first.error.rfind("레이아웃 불러오기 실패: Deserialization error: ", 0), 0u)
        << first.error;
    // The first load moved the corrupt file away, so this one finds no layout and answers null, as
    // before any save.
    auto second = call("load_window_layout");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_TRUE(second.value.is_null());
    EXPECT_EQ(corrupt_copies(), 1);

    // A read that fails (here every time) is reported on each load and moves nothing.
    fs::create_symlink("/proc/self/mem", data_dir() / "window-layout.json");
    // On Linux /proc/self/mem opens normally, but reading from offset 0 hits an unmapped address
    // and fails with EIO, number 5. That makes it a read error and not a missing or corrupt file.
    // Two rounds show that the first one left the link in place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(call("load_window_layout").error,
                  "레이아웃 불러오기 실패: IO error: 입출력 오류가 났습니다 (os error 5)");
    }
    // is_symlink looks at the link itself and does not follow it, so this checks that the entry
    // was not moved.
    EXPECT_TRUE(fs::is_symlink(data_dir() / "window-layout.json"));
    EXPECT_EQ(corrupt_copies(), 1);
}

TEST_F(WindowCommandsTest, LayoutCommandsReportAMissingDataDirectory) {
    // The layout passed to the save is valid, so both commands get past their arguments and fail
    // with the same text when they look up the directory.
    backend_->fail_data_directory = true;
    EXPECT_EQ(call("load_window_layout").error, "앱 데이터 디렉토리 조회 실패: no home directory");
    EXPECT_EQ(call("save_window_layout", std::string(R"({"layout":)") + kLayout + "}").error,
              "앱 데이터 디렉토리 조회 실패: no home directory");
}

}  // namespace
}  // namespace nuvrel_app_lib
