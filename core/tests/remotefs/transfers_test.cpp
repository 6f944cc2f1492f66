// Uploads and downloads through exec channels of a real sshd, with their events.
#include "remotefs/transfers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "remote_folder_fixture.hpp"
#include "remotefs/remote_files.hpp"
#include "remotefs/upload_path.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace ssh::testing;
namespace event = bus::event;
namespace fs = std::filesystem;

ssh::Bytes pattern(std::size_t size) {
    ssh::Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    return b;
}

struct Progress {
    std::uint64_t sent, total;
    double percentage;
    bool operator==(const Progress&) const = default;
};

class TransfersTest : public RemoteFolderTest {
protected:
    explicit TransfersTest(std::size_t bus_capacity = bus::EventBus::kCapacity)
        : bus_(bus_capacity) {}

    session::ActorContext context() { return {session_id_, bus_, forward_tx_}; }

    // Every event published so far, in order.
    std::vector<bus::CoreEvent> drain() {
        std::vector<bus::CoreEvent> out;
        for (;;) {
            auto item = rx_.try_receive();
            if (item.status != runtime::RecvStatus::Value) break;
            out.push_back(std::move(*item.value));
        }
        return out;
    }
    static std::vector<Progress> progress_of(const std::vector<bus::CoreEvent>& events) {
        std::vector<Progress> out;
        for (const auto& e : events)
            if (auto* p = std::get_if<event::TransferProgress>(&e))
                out.push_back({p->bytes_sent, p->total_bytes, p->percentage});
        return out;
    }
    // The text of the final failure event, or nothing when the last event is not one.
    static std::optional<std::string> failure_of(const std::vector<bus::CoreEvent>& events) {
        if (events.empty()) return std::nullopt;
        if (auto* f = std::get_if<event::TransferFailed>(&events.back())) return f->error;
        if (auto* f = std::get_if<event::DownloadFailed>(&events.back())) return f->error;
        return std::nullopt;
    }
    ssh::Bytes remote_bytes(const std::string& p) {
        auto r = rt_.block_on(read_remote_file(conn(), p, 64 << 20));
        return r ? r->data : ssh::Bytes{};
    }
    bool remote_exists(const std::string& p) {
        return run("test -e " + quote_literal_path(p) + " && echo yes || echo no") == "yes\n";
    }

    std::string session_id_ = "s-test";
    bus::EventBus bus_;
    bus::EventBus::Receiver rx_ = bus_.subscribe();
    std::pair<session::ForwardConnectionSender, session::ForwardConnectionReceiver> forward_ =
        session::ForwardConnectionChannel::create(4);
    session::ForwardConnectionSender& forward_tx_ = forward_.first;
    TempDir local_;
};

TEST_F(TransfersTest, UploadsSendPiecesWithProgressAndLandExactly) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    struct Case {
        std::string remote;
        std::size_t size;
        std::vector<Progress> progress;
    } cases[] = {
        {"deep/er/it's.bin", 100000, {{65536, 100000, 65.536}, {100000, 100000, 100.0}}},
        {"empty.txt", 0, {}},
        {"exact.bin", 65536, {{65536, 65536, 100.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        const std::string target = path(c.remote);
        rt_.block_on(upload_data(conn(), context(), {"t1", pattern(c.size), target, nullptr}));
        auto events = drain();
        EXPECT_EQ(progress_of(events), c.progress);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), bus::CoreEvent(event::TransferCompleted{"t1", session_id_, target,
                                                                         final_component(target)}));
        EXPECT_TRUE(remote_exists(target));
        EXPECT_TRUE(remote_bytes(target) == pattern(c.size));
    }
}

TEST_F(TransfersTest, UploadFileStreamsTheLocalFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::size_t size = 5 * 1024 * 1024 + 123;
    const std::string local = (local_.path() / "source file.bin").string();
    {
        auto content = pattern(size);
        std::ofstream(local, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    const std::string target = path("renamed.bin");
    rt_.block_on(upload_file(conn(), context(), {"t2", local, target, nullptr}));
    auto events = drain();
    auto progress = progress_of(events);
    ASSERT_EQ(progress.size(), (size + kUploadPiece - 1) / kUploadPiece);
    EXPECT_EQ(progress.front(), (Progress{65536, size, 65536.0 / size * 100}));
    EXPECT_EQ(progress.back(), (Progress{size, size, 100.0}));
    // The name is the local file's, whatever the remote one.
    EXPECT_EQ(events.back(), bus::CoreEvent(event::TransferCompleted{"t2", session_id_, target,
                                                                     "source file.bin"}));
    EXPECT_TRUE(remote_bytes(target) == pattern(size));
}

TEST_F(TransfersTest, UploadFailuresComeAsFailureEvents) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(run("mkdir -- " + quote_literal_path(path("adir"))));
    struct Case {
        std::string name;
        std::string local;  // empty: upload_data
        std::string remote;
        std::string error;
        bool sent = false;  // the piece went out before the remote `cat` failed
    } cases[] = {
        {"missing local file", (local_.path() / "nope").string(), path("a"),
         "키 파일 로드 오류: No such file or directory (os error 2)"},
        {"local folder", local_.path().string(), path("b"),
         "키 파일 로드 오류: Is a directory (os error 21)"},
        {"folder cannot be made", "", "/proc/nuvrel/x/y",
         "원격 명령 실행 실패 (종료 코드 1): mkdir: cannot create directory '/proc/nuvrel': No "
         "such file or directory"},
        {"target is a folder", "", path("adir"), "SSH 채널이 예기치 않게 종료되었습니다", true},
        {"newline in the path", "", path("c\nd"), std::string(kUnsafePathText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.local.empty()) {
            rt_.block_on(upload_data(conn(), context(), {"t3", bytes("data"), c.remote, nullptr}));
        } else {
            rt_.block_on(upload_file(conn(), context(), {"t3", c.local, c.remote, nullptr}));
        }
        auto events = drain();
        EXPECT_EQ(progress_of(events).size(), c.sent ? 1u : 0u);
        EXPECT_EQ(failure_of(events), c.error);
    }
    EXPECT_FALSE(remote_exists(path("a")));
    EXPECT_FALSE(remote_exists(path("b")));
}

TEST_F(TransfersTest, TheUploadFolderIsPrivateToTheUser) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string session =
        "nvt-" + std::string(trim_space(*run("basename -- " + quote_literal_path(folder_))));
    const std::string target = default_upload_path(session, "notes.txt");
    rt_.block_on(upload_data(conn(), context(), {"t4", bytes("secret"), target, nullptr}));
    auto events = drain();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<event::TransferCompleted>(events.back()));
    const std::string folder = std::string(kUploadFolder) + session;
    auto modes = run("stat -c %a -- " + quote_literal_path(folder) + " " +
                     quote_literal_path(target) + " && stat -c %a -- /tmp/quorvel");
    (void)run("rm -rf -- " + quote_literal_path(folder));
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->substr(0, 8), "700\n600\n");
    // The shared folder stays open to other users, as /tmp is.
    EXPECT_EQ(modes->substr(8), "1777\n");
}

TEST_F(TransfersTest, DownloadsStreamToTheTargetAndNeverReplaceAFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::size_t size = 5 * 1024 * 1024 + 7;
    const std::string source = path("src file.bin");
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), source, pattern(size))));
    const std::string target = (local_.path() / "got.bin").string();
    std::ofstream(target) << "already here";

    rt_.block_on(download_file(conn(), context(), {"t5", source, target, nullptr}));
    auto events = drain();
    const std::string landed = (local_.path() / "got (1).bin").string();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              bus::CoreEvent(event::DownloadCompleted{"t5", session_id_, landed, "src file.bin"}));
    auto progress = progress_of(events);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (Progress{size, size, 100.0}));
    EXPECT_EQ(read_text(target), "already here");
    auto got = read_text(landed);
    EXPECT_TRUE(ssh::Bytes(got.begin(), got.end()) == pattern(size));

    // An empty file: no progress, an empty local file.
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), path("empty"), {})));
    rt_.block_on(download_file(conn(), context(),
                               {"t6", path("empty"), (local_.path() / "empty").string(), nullptr}));
    events = drain();
    EXPECT_TRUE(progress_of(events).empty());
    EXPECT_TRUE(std::holds_alternative<event::DownloadCompleted>(events.back()));
    EXPECT_EQ(fs::file_size(local_.path() / "empty"), 0u);
}

TEST_F(TransfersTest, FailedDownloadsLeaveNothingBehind) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), path("f"), bytes("x"))));
    struct Case {
        std::string name;
        std::string remote;
        std::string local;
        std::string error;
    } cases[] = {
        // The size step fails first, with the reason the shell gave, and no progress.
        {"missing remote file", path("gone"), "a",
         "원격 명령 실행 실패 (종료 코드 1): bash: line 1: " + path("gone") +
             ": No such file or directory"},
        {"remote folder", folder_, "b",
         "원격 명령 실행 실패 (종료 코드 1): 파일을 찾을 수 없습니다: " + folder_},
        {"missing local folder", path("f"), "none/c",
         "로컬 파일 저장 실패: No such file or directory (os error 2)"},
        {"newline in the path", path("f\n"), "d", std::string(kUnsafePathText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rt_.block_on(download_file(conn(), context(),
                                   {"t7", c.remote, (local_.path() / c.local).string(), nullptr}));
        auto events = drain();
        EXPECT_EQ(failure_of(events), c.error);
        EXPECT_TRUE(progress_of(events).empty());
    }
    EXPECT_TRUE(fs::is_empty(local_.path()));
}

// A bus of 40 events whose page-facing receiver is paced: a transfer can publish 8 progress
// events before it waits for the page, which lets the test cancel it mid-way.
class CancelTest : public TransfersTest {
protected:
    CancelTest() : TransfersTest(40) { bus::EventBus::pace_output(rx_); }

    // Runs `job` until it waits for the page, cancels, and gathers its events to the end.
    template <class Job>
    std::vector<bus::CoreEvent> cancel_mid_way(Job job, const session::SharedTransferCancel& c) {
        std::atomic<bool> done{false};
        auto wrapper = [](Job job, std::atomic<bool>& done) -> runtime::Task<void> {
            co_await job();
            done = true;
        };
        rt_.spawn(wrapper(std::move(job), done));
        EXPECT_TRUE(eventually([&] { return !bus_.output_room(); }));
        c->request();
        std::vector<bus::CoreEvent> events;
        EXPECT_TRUE(eventually([&] {
            for (auto& e : drain())
                events.push_back(std::move(e));
            return done.load();
        }));
        for (auto& e : drain())
            events.push_back(std::move(e));
        return events;
    }
};

TEST_F(CancelTest, ACancelStopsAnUploadBeforeItsNextPiece) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string target = path("big.bin");
    auto cancel = std::make_shared<session::TransferCancel>();
    auto events = cancel_mid_way(
        [&]() {
            return upload_data(conn(), context(), {"t8", pattern(4 << 20), target, cancel});
        },
        cancel);
    // Eight pieces went out before the page fell behind; the ninth may have been on its way
    // when the cancel came. Nothing follows it.
    const auto pieces = progress_of(events).size();
    EXPECT_TRUE(pieces == 8 || pieces == 9) << pieces;
    EXPECT_EQ(failure_of(events), std::string(kTransferCancelledText));
    EXPECT_LE(remote_bytes(target).size(), 9u * kUploadPiece);

    // A transfer cancelled before its turn does nothing at all.
    rt_.block_on(upload_data(conn(), context(), {"t9", pattern(10), path("never"), cancel}));
    auto late = drain();
    EXPECT_EQ(failure_of(late), std::string(kTransferCancelledText));
    EXPECT_FALSE(remote_exists(path("never")));
}

TEST_F(CancelTest, ACancelledDownloadLeavesNoFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string source = path("big.bin");
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), source, pattern(32 << 20))));
    const std::string target = (local_.path() / "big.bin").string();
    auto cancel = std::make_shared<session::TransferCancel>();
    auto events = cancel_mid_way(
        [&]() {
            return download_file(conn(), context(), {"t10", source, target, cancel});
        },
        cancel);
    auto progress = progress_of(events);
    EXPECT_TRUE(progress.size() == 8 || progress.size() == 9) << progress.size();
    EXPECT_LT(progress.back().sent, 32u << 20);
    EXPECT_EQ(failure_of(events), std::string(kTransferCancelledText));
    EXPECT_TRUE(fs::is_empty(local_.path()));
}

}  // namespace
}  // namespace nuvrel_core::remotefs
