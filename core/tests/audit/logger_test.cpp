/*
 * Runs the audit log against real files in a throwaway folder and compares the bytes on disk, the
 * entries held in memory and the warnings that reach the captured log. Small helpers build raw
 * input lines and reduce a log to its session ids, so loss and reordering show up as a plain list
 * difference. Several tests write through one logger and open a second one on the same path, which
 * proves the lines came from disk and not from memory. The captured log is a shared instance that
 * is emptied whenever it is read, so the order of those reads matters. The last two tests need no
 * file and cover the fields and timestamps of entries.
 */
#include "audit/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../app/log_capture.hpp"

namespace nuvrel_core::audit {
namespace {

namespace fs = std::filesystem;
using model::AuditEventType;
using testing::LogCapture;
using Kind = Capability::Kind;

// Messages are selected by this log target, so output from other modules cannot change the counts
// checked below.
constexpr const char* kTarget = "nuvrel_core::audit::logger";

// Binary mode keeps CRLF and invalid bytes as they are, which the exact comparisons rely on. A
// file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// logger opens it. The parent folder must already exist, and earlier content is replaced.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a line with just the four fields that the cases below show to be enough. The extra text
// goes in right before the closing brace, so it must bring its own leading comma, as in
// ,"details":null.
std::string line_for(const std::string& session, const std::string& rest = "") {
    return R"({"timestamp":"1","session_id":")" + session +
           R"(","host":"h","event_type":"agent_request_received")" + rest + "}";
}

// Takes a const reference, so it also accepts the temporary logger returned by open. The ids come
// out in the order the log holds them, oldest first.
std::vector<std::string> sessions_of(const AuditLogger& log) {
    std::vector<std::string> out;
    for (const auto& e : log.entries())
        out.push_back(e.session_id);
    return out;
}

// Taking the capture empties it for all levels, so asking for INFO also throws away any WARN lines
// waiting there. A second call sees just what was logged since the first.
std::vector<std::string> messages(const char* level) {
    std::vector<std::string> out;
    for (const auto& line : LogCapture::select(LogCapture::instance().take(), level, kTarget))
        out.push_back(LogCapture::message(line, kTarget));
    return out;
}

// The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600, so files and
// folders can be compared with plain permission values.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class AuditLoggerTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array. The capture is emptied here so that messages of an earlier test are not counted in
    // this one.
    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-audit-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        LogCapture::instance().take();
    }
    void TearDown() override { fs::remove_all(root_); }
    // SetUp does not create this folder. Tests that plant a file make it first, while the others
    // leave that to the logger and can check that it does so.
    fs::path config() const { return root_ / ".nuvrel"; }
    fs::path file() const { return config() / "audit.log"; }

    fs::path root_;
};

TEST_F(AuditLoggerTest, RestoresTheNewestReadableLinesInFileOrder) {
    fs::create_directories(config());
    std::string text;
    // Five readable lines more than the limit of 10000 used below, so restoring must drop exactly
    // s0 to s4. The five cases rotate the forms a readable line may take, including an unknown key
    // and an object form of a capability.
    for (int i = 0; i < 10005; ++i) {
        const std::string s = "s" + std::to_string(i);
        switch (i % 5) {
            case 0:
                text += line_for(s) + "\n";
                break;
            case 1:
                text += line_for(s) + "\r\n";
                break;  // CRLF
            case 2:
                text += "   " + line_for(s) + " \t\n\n";
                break;  // blanks around
            case 3:
                text += line_for(s, R"(,"extra":{"x":[1]})") + "\n  \n";
                break;
            case 4:
                text += line_for(s, R"(,"capability":{"screen_capture":null})") + "\n";
                break;
        }
        // Hits i = 7, 1007 and so on up to 9007, which adds ten broken lines. If they counted
        // towards the limit, the oldest restored entry would be later than s5.
        if (i % 1000 == 7) text += "{\"timestamp\":\n";  // a half line left by an old crash
    }
    // 10004 % 5 is 4, and that case ends in a single line feed, so removing one character leaves
    // the last line whole but unterminated. It must still be restored.
    text.pop_back();  // the last line has no line feed
    write_text(file(), text);

    auto log = AuditLogger::open(file(), 10000);
    auto got = sessions_of(log);
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_EQ(got.front(), "s5");
    EXPECT_EQ(got.back(), "s10004");
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], "s" + std::to_string(i + 5));
    // s10004 came from the case that spells the capability as an object with a null value, so this
    // checks that form is understood and not merely tolerated.
    EXPECT_EQ(log.entries().back().capability, Capability(Kind::ScreenCapture));
    EXPECT_EQ(messages("INFO"), std::vector<std::string>{"감사 로그 10000건 복원 완료"});
    EXPECT_EQ(read_text(file()), text);  // reading changes nothing
}

TEST_F(AuditLoggerTest, UnreadableLinesAreSkippedSilently) {
    struct Case {
        std::string line;
        bool loads;
    };
    // The lines that load show that key order is free and that optional fields may be null or
    // absent. The rejected ones cover an unknown event type, a number as timestamp, a missing
    // host, a tool_call without its name, wrong letter case, a repeated key, trailing text and
    // plain non-JSON.
    const Case cases[] = {
        {line_for("ok"), true},
        {R"({"event_type":"session_created","host":"h","session_id":"ok","timestamp":"1"})", true},
        {line_for("ok", R"(,"capability":{"tool_call":{"tool_name":"t"}})"), true},
        {line_for("ok", R"(,"policy_decision":{"deny":null},"user_decision":"deny")"), true},
        {line_for("ok", R"(,"capability":null,"details":null)"), true},
        {R"({"timestamp":"1","session_id":"bad","host":"h","event_type":"launched"})", false},
        {R"({"timestamp":1,"session_id":"bad","host":"h","event_type":"user_denied"})", false},
        {R"({"timestamp":"1","session_id":"bad","event_type":"user_denied"})", false},
        {line_for("bad", R"(,"capability":"tool_call")"), false},
        {line_for("bad", R"(,"capability":"Screen_capture")"), false},
        {line_for("bad", R"(,"host":"twice")"), false},
        {line_for("bad") + "x", false},
        {"not json", false},
    };
    fs::create_directories(config());
    std::string text;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        text += c.line + "\n";
        // The flag adds 0 or 1, so the expected size follows the table when a case is added. The
        // session ids ok and bad then tell which lines were let in, as a count alone could hide
        // one wrong line replacing another.
        expected += c.loads;
    }
    write_text(file(), text);
    auto log = AuditLogger::open(file(), 100);
    EXPECT_EQ(log.entries().size(), expected);
    for (const auto& e : log.entries())
        EXPECT_EQ(e.session_id, "ok");
    EXPECT_TRUE(messages("WARN").empty());
}

TEST_F(AuditLoggerTest, FilesThatCannotBeReadLeaveTheLogEmptyAndUntouched) {
    // Missing: quiet.
    auto missing = AuditLogger::open(file(), 10);
    EXPECT_TRUE(missing.entries().empty());
    // The capture is checked without a level filter, so an INFO line about zero restored entries
    // would fail here too.
    EXPECT_TRUE(LogCapture::instance().take().empty());
    EXPECT_FALSE(fs::exists(config()));

    // Not UTF-8: a warning, nothing kept, the file left; appends still go to it.
    fs::create_directories(config());
    // Byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the file is
    // invalid. The first line is fine by itself and is still not restored: the check covers the
    // file as a whole.
    const std::string latin1 = line_for("a") + "\n" + line_for("caf\xE9") + "\n";
    write_text(file(), latin1);
    auto not_utf8 = AuditLogger::open(file(), 10);
    EXPECT_TRUE(not_utf8.entries().empty());
    EXPECT_EQ(
        messages("WARN"),
        std::vector<std::string>{"감사 로그 파일 읽기 실패: stream did not contain valid UTF-8"});
    not_utf8.log_agent_request("b", "h", Kind::NotifyShow, PolicyDecision::Ask);
    EXPECT_TRUE(read_text(file()).starts_with(latin1));
    EXPECT_EQ(not_utf8.entries().size(), 1u);

    // A FIFO in the file's place: neither restoring nor appending hangs.
    fs::remove(file());
    // Opening a FIFO normally blocks until the other end is opened, and nobody does that here. A
    // logger that opened it like a regular file would stop this test for good.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto fifo = AuditLogger::open(file(), 10);
    EXPECT_TRUE(fifo.entries().empty());
    fifo.log_agent_request("c", "h", Kind::NotifyShow, PolicyDecision::Ask);
    EXPECT_EQ(fifo.entries().size(), 1u);
    auto warnings = messages("WARN");
    // The earlier call already took the UTF-8 warning, so these two belong to the FIFO: one from
    // restoring and one from the append.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "감사 로그 파일 읽기 실패: not a regular file");
    EXPECT_TRUE(warnings[1].starts_with("감사 로그 파일 쓰기 실패: ")) << warnings[1];
}

TEST_F(AuditLoggerTest, AppendsWholeLinesToAPrivateFile) {
    auto log = AuditLogger::open(file(), 10);
    AuditEntry e;
    e.timestamp = "1700000000";
    e.session_id = "세션-1";
    e.host = "빌드.example";
    e.event_type = AuditEventType::ActionFailed;
    e.capability = Capability::tool_call("파일 읽기");
    // Mixes what must be escaped (quotes, backslash, tab, line feed, a control byte) with Korean
    // text that must stay as raw UTF-8. An unescaped line feed would split the entry into two
    // lines.
    e.details = "실패: \"따옴표\" \\ 탭\t줄\n끝 \x01";
    log.append(e);

    const std::string expected =
        "{\"timestamp\":\"1700000000\",\"session_id\":\"세션-1\",\"host\":\"빌드.example\","
        "\"event_type\":\"action_failed\",\"capability\":{\"tool_call\":{\"tool_name\":"
        "\"파일 읽기\"}},\"policy_decision\":null,\"user_decision\":null,"
        "\"details\":\"실패: \\\"따옴표\\\" \\\\ 탭\\t줄\\n끝 \\u0001\"}\n";
    EXPECT_EQ(read_text(file()), expected);
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(config()), 0700u);

    // What was written reads back as it was.
    auto reopened = AuditLogger::open(file(), 10);
    ASSERT_EQ(reopened.entries().size(), 1u);
    EXPECT_EQ(reopened.entries()[0], e);

    // The folder removed while running: the next append makes it again.
    fs::remove_all(config());
    // A descriptor still open on the deleted file would accept this write without an error and the
    // line would be lost. Finding one line at the path shows that a new file was made, while
    // memory still holds both entries.
    log.log_user_decision("s", "h", Kind::ClipboardRead, UserDecision::Deny);
    EXPECT_EQ(mode_of(config()), 0700u);
    auto lines = read_text(file());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
    EXPECT_EQ(log.entries().size(), 2u);
}

TEST_F(AuditLoggerTest, MemoryKeepsTheNewestWhileTheFileKeepsEverything) {
    auto log = AuditLogger::open(file(), 3);
    // With room for three, s0 and s1 leave memory but stay in the file, as the reopened log with
    // room for ten shows.
    for (int i = 0; i < 5; ++i)
        log.log_agent_request("s" + std::to_string(i), "h", Kind::FileUpload, PolicyDecision::Ask);
    EXPECT_EQ(sessions_of(log), (std::vector<std::string>{"s2", "s3", "s4"}));
    auto text = read_text(file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(sessions_of(AuditLogger::open(file(), 10)),
              (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
}

// The file stays below its size through a stream of lines: the full one becomes ".1", the older
// ones move up to ".5" (the one before that is dropped), every line goes through one descriptor
// kept open, and a reopened log restores across the files, newest file first.
TEST_F(AuditLoggerTest, RotatesAtItsSizeKeepingFiveOlderFiles) {
    // A line here takes a bit under 200 bytes, so about 22 fit in a file and 300 lines fill more
    // than a dozen. That is enough rotations for the oldest files to be dropped.
    const std::size_t kRotate = 4096;
    auto log = AuditLogger::open(file(), 1000, kRotate);
    auto older = [&](int n) { return fs::path(file().string() + "." + std::to_string(n)); };
    for (int i = 0; i < 300; ++i)
        log.log_agent_request("s" + std::to_string(i), "h", Kind::NotifyShow, PolicyDecision::Ask);
    EXPECT_LE(fs::file_size(file()), kRotate);
    for (int n = 1; n <= kAuditOlderFiles; ++n) {
        SCOPED_TRACE(n);
        EXPECT_LE(fs::file_size(older(n)), kRotate);
        // More than half full means that a file was moved because the next line did not fit, and
        // not after a handful of lines.
        EXPECT_GT(fs::file_size(older(n)), kRotate / 2);
        EXPECT_EQ(mode_of(older(n)), 0600u);
    }
    EXPECT_FALSE(fs::exists(older(kAuditOlderFiles + 1)));

    // The files hold consecutive lines, oldest in ".5", ending with the last one written.
    std::string text;
    for (int n = kAuditOlderFiles; n >= 1; --n)
        text += read_text(older(n));
    text += read_text(file());
    EXPECT_TRUE(
        text.ends_with(R"("session_id":"s299","host":"h",)"
                       R"("event_type":"agent_request_received","capability":"notify_show",)"
                       R"("policy_decision":"ask","user_decision":null,"details":null})"
                       "\n"));
    auto all = sessions_of(AuditLogger::open(file(), 1000, kRotate));
    // A floor, not an exact count: five files at least half full hold 5 * 4096 / 2 = 10240 bytes,
    // and at 200 bytes a line that makes 51 entries.
    ASSERT_GT(all.size(), 5 * kRotate / 2 / 200);
    EXPECT_EQ(all.back(), "s299");
    // The starting number depends on the line length, so it is read from the first id. From there
    // each id must be one higher, which rules out a gap or a repeat where two files meet.
    const int first = std::stoi(all.front().substr(1));
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], "s" + std::to_string(first + static_cast<int>(i)));
    // A smaller memory takes the newest only, from as few files as that needs.
    EXPECT_EQ(sessions_of(AuditLogger::open(file(), 3, kRotate)),
              (std::vector<std::string>{"s297", "s298", "s299"}));

    // One descriptor on the current file, closed on exec, and none left on the older ones.
    int on_file = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(fd.path(), ec);
        // The listing includes the descriptor used for the listing itself, and entries can vanish
        // while it runs, so a link that cannot be read is passed over.
        if (ec) continue;
        if (target != file()) {
            // A file that was deleted while open shows up under its old path with a suffix, so
            // this also catches descriptors kept on files dropped by rotation.
            EXPECT_NE(target.parent_path(), file().parent_path()) << target;
            continue;
        }
        ++on_file;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key, flags;
        // fdinfo holds pairs of a name and a value. The loop stops with the value of the flags
        // line still in the variable, and that value is octal, hence base 8 below.
        while (info >> key >> flags && key != "flags:") {}
        EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << flags;
    }
    EXPECT_EQ(on_file, 1);
}

// Whatever an agent sent, each text of an entry is kept to an excerpt: a line stays a few KiB,
// so megabytes of a name or an error do not push the history out of the file or fill memory.
TEST_F(AuditLoggerTest, HugeTextsAreCutSoThatEarlierLinesStay) {
    auto log = AuditLogger::open(file(), 10);
    log.log_agent_request("first", "h", Kind::NotifyShow, PolicyDecision::Ask);
    // 7 << 20 is 7340032, the byte count expected in the cut mark below. Three entries with four
    // such texts each would come to 84 MiB if written whole.
    const std::string huge(7 << 20, 'n');
    for (int i = 0; i < 3; ++i) {
        AuditEntry e;
        e.timestamp = "1";
        e.session_id = huge;
        e.host = huge;
        e.event_type = AuditEventType::ActionFailed;
        e.capability = Capability::tool_call(huge);
        e.details = "도구를 찾을 수 없습니다: " + huge;
        log.append(std::move(e));
    }
    EXPECT_FALSE(fs::exists(file().string() + ".1"));
    std::ifstream in(file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(R"("session_id":"first")"), std::string::npos);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 4096u);
        EXPECT_NE(lines[i].find(std::string(kAuditNameBytes, 'n') + "…(총 7340032바이트)"),
                  std::string::npos);
    }
    const AuditEntry& kept = log.entries().back();
    // The copy in memory has to be cut as well as the line on disk, or a few entries could hold
    // tens of megabytes.
    EXPECT_LE(kept.session_id.size() + kept.host.size() + kept.capability->tool_name.size() +
                  kept.details->size(),
              4096u);
    EXPECT_TRUE(kept.details->starts_with("도구를 찾을 수 없습니다: nnn"));
    // Restored lines are held to the same bounds.
    ASSERT_EQ(AuditLogger::open(file(), 10).entries().size(), 4u);
}

TEST_F(AuditLoggerTest, AFailedWriteStillShowsTheEntry) {
    // Opening a folder for writing fails with EISDIR, which is error 21 on Linux, and that number
    // appears in the messages checked below. The folder stays empty, so a plain remove can clear
    // it later.
    fs::create_directories(file());  // a folder where the file should be
    auto log = AuditLogger::open(file(), 10);
    log.log_agent_request("s", "h", Kind::BrowserOpen, PolicyDecision::Deny);
    ASSERT_EQ(log.entries().size(), 1u);
    auto warnings = messages("WARN");
    ASSERT_EQ(warnings.size(), 2u);  // the read at start, then the write
    EXPECT_TRUE(warnings[1].starts_with("감사 로그 파일 쓰기 실패: 폴더입니다 (os error 21)"))
        << warnings[1];
    // Not writable until the line is in the file.
    auto writable = log.writable();
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error(), "폴더입니다 (os error 21)");
    fs::remove(file());
    // This call does more than ask: with the folder gone it writes the waiting line, and the
    // reopened log finds it without another append in between.
    EXPECT_TRUE(log.writable());
    EXPECT_EQ(sessions_of(AuditLogger::open(file(), 10)), (std::vector<std::string>{"s"}));
}

// A line that does not fit is taken back whole, kept, and written before the next one.
TEST_F(AuditLoggerTest, ALineThatDoesNotFitIsTakenBackWholeAndWrittenLater) {
    auto log = AuditLogger::open(file(), 10);
    log.log_agent_request("first", "h", Kind::NotifyShow, PolicyDecision::Ask);
    const std::string before = read_text(file());

    // Room for a few more bytes only: the write is cut short by the file-size limit.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the logger can handle.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old;
    // Only the soft limit is lowered, so the old value can be set again without privileges. Twenty
    // bytes let the write begin but not finish, which leaves a partial line to be taken back.
    tight.rlim_cur = before.size() + 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    log.log_agent_request("second", "h", Kind::NotifyShow, PolicyDecision::Ask);
    // Entries written together: room for the first of two is no room for them.
    tight.rlim_cur = before.size() * 5 / 2;  // the file holds one line: room for one more
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::vector<AuditEntry> pair(2, log.entries().front());
    pair[0].session_id = "pair-1";
    pair[1].session_id = "pair-2";
    // The line for "second" is still waiting, so three lines are due and there is room for one.
    // The file must end up as it was before, without even the line that would have fitted.
    log.append_all(std::move(pair));
    EXPECT_FALSE(log.writable());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, old_handler);

    // (The limit holds for the captured log too, so its warning is not looked for here.)
    EXPECT_EQ(read_text(file()), before);

    // The append that succeeds also brings out the lines that were held back, ahead of its own, so
    // the file gets the same order as memory.
    log.log_agent_request("third", "h", Kind::NotifyShow, PolicyDecision::Ask);
    EXPECT_EQ(sessions_of(AuditLogger::open(file(), 10)),
              (std::vector<std::string>{"first", "second", "pair-1", "pair-2", "third"}));
    EXPECT_TRUE(log.writable());
    EXPECT_EQ(sessions_of(log),
              (std::vector<std::string>{"first", "second", "pair-1", "pair-2", "third"}));
}

TEST(AuditEntries, WritersFillTheirFields) {
    auto log = AuditLogger::in_memory(10);
    // Taken before the first entry, so the entry's timestamp can be equal or later but not
    // earlier, even if the second changes in between.
    const auto before = unix_timestamp_string();
    log.log_agent_request("s1", "h1", Capability::tool_call("t"), PolicyDecision::Allow);
    log.log_user_decision("s1", "h1", Kind::ScreenCapture, UserDecision::AllowSession);
    log.log_user_decision("s2", "", Kind::ScreenCapture, UserDecision::AllowOnce);
    log.log_user_decision("s1", "h1", Kind::ScreenCapture, UserDecision::Deny);
    const auto& e = log.entries();
    ASSERT_EQ(e.size(), 4u);

    EXPECT_EQ(e[0].event_type, AuditEventType::AgentRequestReceived);
    EXPECT_EQ(e[0].policy_decision, PolicyDecision::Allow);
    EXPECT_EQ(e[0].user_decision, std::nullopt);
    EXPECT_EQ(e[0].capability, Capability::tool_call("t"));
    EXPECT_EQ(e[0].details, std::nullopt);
    EXPECT_GE(std::stoll(e[0].timestamp), std::stoll(before));

    // Cut from the host key onwards, because the timestamp in front of it differs from run to run.
    EXPECT_EQ(model::write_audit_line(e[1]).substr(model::write_audit_line(e[1]).find(",\"host")),
              R"(,"host":"h1","event_type":"user_approved","capability":"screen_capture",)"
              R"("policy_decision":null,"user_decision":"allow_session","details":null})");
    EXPECT_EQ(e[2].event_type, AuditEventType::UserApproved);
    EXPECT_EQ(e[3].event_type, AuditEventType::UserDenied);
    EXPECT_EQ(e[3].user_decision, UserDecision::Deny);

    auto s1 = log.entries_for_session("s1");
    ASSERT_EQ(s1.size(), 3u);
    EXPECT_EQ(s1[2].event_type, AuditEventType::UserDenied);
    // Session ids match exactly: a different letter case finds nothing, and an empty id does not
    // act as a wildcard.
    EXPECT_TRUE(log.entries_for_session("S1").empty());
    EXPECT_TRUE(log.entries_for_session("").empty());
}

TEST(AuditTimestamps, WholeSecondsAndZeroBeforeTheEpoch) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    struct Case {
        system_clock::time_point at;
        const char* text;
    };
    // 1999 ms gives 1, so fractions are dropped and not rounded. A day before the epoch would be
    // -86400 in seconds and has to come out as 0.
    const Case cases[] = {
        {system_clock::time_point(milliseconds(0)), "0"},
        {system_clock::time_point(milliseconds(1999)), "1"},
        {system_clock::time_point(milliseconds(1700000000123)), "1700000000"},
        {system_clock::time_point(milliseconds(-1)), "0"},
        {system_clock::time_point(milliseconds(-86400000)), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unix_timestamp_string(c.at), c.text);
}

}  // namespace
}  // namespace nuvrel_core::audit
