// Uploads and downloads through exec channels of a real sshd, with their events.
#include "remotefs/transfers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "../ssh/tcp_relay.hpp"
#include "../support/small_file_system.hpp"
#include "../test_services.hpp"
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
        bool sent = false;  // the piece went out before the remote side refused it
    } cases[] = {
        {"missing local file", (local_.path() / "nope").string(), path("a"),
         "키 파일 로드 오류: 파일이나 폴더가 없습니다 (os error 2)"},
        {"local folder", local_.path().string(), path("b"),
         "키 파일 로드 오류: 폴더입니다 (os error 21)"},
        // The remote side's own reason; the piece was queued before it was refused.
        {"folder cannot be made", "", "/proc/nuvrel/x/y",
         "원격 명령 실행 실패 (종료 코드 1): mkdir: cannot create directory '/proc/nuvrel': No "
         "such file or directory",
         true},
        {"target is a folder", "", path("adir"),
         "원격 명령 실행 실패 (종료 코드 1): " + path("adir") + ": Is a directory", true},
        {"NUL in the path", "", path("c") + std::string(1, '\0') + "d",
         std::string(kUnsafePathText)},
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

// Nothing but the old file and the disk's filler remain, with the old bytes.
TEST_F(TransfersTest, AnUploadOntoAFullDiskLeavesTheOldFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const passwd* user = ::getpwnam(server.user.c_str());
    ASSERT_NE(user, nullptr);
    nuvrel_test::SmallFileSystem disk(user->pw_uid, user->pw_gid);
    NUVREL_NEED_SMALL_DISK(disk);
    const std::string target = (disk.path() / "notes.txt").string();
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), target, pattern(4200))));
    disk.fill();
    rt_.block_on(upload_data(conn(), context(), {"t-full", pattern(12600), target, nullptr}));
    EXPECT_EQ(failure_of(drain()),
              "원격 명령 실행 실패 (종료 코드 1): cat: write error: No space left on device");
    EXPECT_TRUE(remote_bytes(target) == pattern(4200));
    EXPECT_EQ(run("ls -A -- " + quote_literal_path(disk.path().string())), "filler\nnotes.txt\n");
}

// Uploads into the shared upload folder of a host where another user may have been first. They
// land in the session's folder only when the shared folder and it are safe, else in a private
// folder of their own; never where the other user can read or swap them.
TEST_F(TransfersTest, StagedUploadsNeverLandWhereAnotherUserReaches) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    ASSERT_TRUE(open_with_other_user(server, host));
    auto reset = [&] {
        (void)run("rm -rf /tmp/quorvel/* /tmp/quorvel.* 2>/dev/null; rmdir /tmp/quorvel; true");
        (void)as_other("rm -rf /tmp/quorvel /tmp/trap; mkdir -m 777 /tmp/trap");
    };
    const std::regex private_folder(R"(/tmp/quorvel\.[A-Za-z0-9]{10}/notes\.txt)");
    struct Case {
        std::string name;
        std::string mine;    // run first, as the user who uploads
        std::string theirs;  // then as the other user; "{}" is the session's folder
        bool in_session_folder;
    } cases[] = {
        {"a fresh host", "", "", true},
        {"the shared folder is another user's", "", "mkdir -m 1777 /tmp/quorvel", false},
        {"the session folder is another user's link", "",
         "mkdir -m 777 /tmp/quorvel && ln -s /tmp/trap {}", false},
        {"a link planted in the user's own folder", "mkdir -m 1777 /tmp/quorvel",
         "ln -s /tmp/trap {}", false},
        {"the shared folder is not sticky", "mkdir -m 777 /tmp/quorvel", "", false},
        {"the session folder is open to others", "mkdir -m 1777 /tmp/quorvel && mkdir -m 755 {}",
         "", false},
        {"the session's own folder from an earlier upload",
         "mkdir -m 1777 /tmp/quorvel && mkdir -m 700 {}", "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const std::string session = "s-staged-" + std::to_string(++n);
        const std::string requested = default_upload_path(session, "notes.txt");
        const std::string session_folder = std::string(kUploadFolder) + session;
        auto fill = [&](std::string command) {
            for (auto at = command.find("{}"); at != std::string::npos; at = command.find("{}"))
                command.replace(at, 2, session_folder);
            return command;
        };
        if (!c.mine.empty()) {
            ASSERT_TRUE(run(fill(c.mine)));
        }
        if (!c.theirs.empty()) {
            ASSERT_TRUE(as_other(fill(c.theirs)));
        }

        rt_.block_on(
            upload_data(conn(), context(), {"t-staged", bytes("secret"), requested, nullptr}));
        auto events = drain();
        ASSERT_FALSE(events.empty());
        auto* done = std::get_if<event::TransferCompleted>(&events.back());
        ASSERT_NE(done, nullptr) << failure_of(events).value_or("no final event");
        const std::string landed = done->remote_path;
        if (c.in_session_folder) {
            EXPECT_EQ(landed, requested);
        } else {
            EXPECT_TRUE(std::regex_match(landed, private_folder)) << landed;
        }
        const std::string q = quote_literal_path(landed);
        EXPECT_EQ(run("cat -- " + q), "secret");
        EXPECT_EQ(run("stat -c '%a %U' -- \"$(dirname -- " + q + ")\" " + q),
                  "700 " + server.user + "\n600 " + server.user + "\n");
        // The other user can neither read the file nor move it away, and its trap stays empty.
        EXPECT_EQ(as_other("cat -- " + q + " 2>/dev/null || echo refused"), "refused\n");
        EXPECT_EQ(as_other("mv -- " + q + " /tmp/trap/x 2>/dev/null || echo refused"), "refused\n");
        EXPECT_EQ(as_other("ls -A /tmp/trap"), "");
    }
    // The shared folder a fresh host got stays open to every user, as /tmp is.
    reset();
    rt_.block_on(upload_data(
        conn(), context(), {"t-staged", bytes("x"), default_upload_path("s-last", "a"), nullptr}));
    EXPECT_EQ(run("stat -c %a /tmp/quorvel"), "1777\n");
    reset();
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
         "원격 명령 실행 실패 (종료 코드 1): stat: cannot statx '" + path("gone") +
             "': No such file or directory"},
        {"remote folder", folder_, "b",
         "원격 명령 실행 실패 (종료 코드 1): 파일을 찾을 수 없습니다: " + folder_},
        {"missing local folder", path("f"), "none/c",
         "로컬 파일 저장 실패: 파일이나 폴더가 없습니다 (os error 2)"},
        {"NUL in the path", path("f") + std::string(1, '\0'), "d", std::string(kUnsafePathText)},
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
// events before it waits for the page, which lets the test stop it mid-way.
class CancelTest : public TransfersTest {
protected:
    CancelTest() : TransfersTest(40) { bus::EventBus::pace_output(rx_); }

    // Runs `job` until it waits for the page, interrupts it, and gathers its events to the end.
    template <class Job, class Interrupt>
    std::vector<bus::CoreEvent> stop_mid_way(Job job, Interrupt interrupt) {
        std::atomic<bool> done{false};
        auto wrapper = [](Job job, std::atomic<bool>& done) -> runtime::Task<void> {
            co_await job();
            done = true;
        };
        rt_.spawn(wrapper(std::move(job), done));
        EXPECT_TRUE(eventually([&] { return !bus_.output_room(); }));
        interrupt();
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
    template <class Job>
    std::vector<bus::CoreEvent> cancel_mid_way(Job job, const session::SharedTransferCancel& c) {
        return stop_mid_way(std::move(job), [&] { c->request(); });
    }
    // What the folder holds once the remote side has let go of an upload stopped mid-way: its
    // temporary file goes by itself.
    std::string settled_folder(const std::string& expected) {
        std::string seen;
        eventually([&] {
            seen = run("ls -A -- " + quote_literal_path(folder_)).value_or("(failed)");
            return seen == expected;
        });
        return seen;
    }
};

TEST_F(CancelTest, ACancelStopsAnUploadBeforeItsNextPiece) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string target = path("big.bin");
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), target, bytes("old"))));
    auto cancel = std::make_shared<session::TransferCancel>();
    auto events = cancel_mid_way(
        [&]() {
            return upload_data(conn(), context(), {"t8", pattern(4 << 20), target, cancel});
        },
        cancel);
    // Eight pieces went out before the page fell behind; the ninth may have been on its way
    // when the cancel came. Nothing follows it, and nothing of it lands.
    const auto pieces = progress_of(events).size();
    EXPECT_TRUE(pieces == 8 || pieces == 9) << pieces;
    EXPECT_EQ(failure_of(events), std::string(kTransferCancelledText));
    EXPECT_EQ(settled_folder("big.bin\n"), "big.bin\n");
    EXPECT_TRUE(remote_bytes(target) == bytes("old"));

    // A transfer cancelled before its turn does nothing at all.
    rt_.block_on(upload_data(conn(), context(), {"t9", pattern(10), path("never"), cancel}));
    auto late = drain();
    EXPECT_EQ(failure_of(late), std::string(kTransferCancelledText));
    EXPECT_FALSE(remote_exists(path("never")));
}

// The connection ends mid-upload (as when the program is killed): the remote side never renames
// what it got, so the old file stays and no partial file is left.
TEST_F(CancelTest, AConnectionCutMidUploadLeavesTheOldFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string target = path("big.bin");
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), target, bytes("old"))));
    TcpRelay relay(server.port);
    auto cut = connect_as(server, relay.port(), server.user);
    ASSERT_TRUE(cut);
    auto events = stop_mid_way(
        [&]() {
            return upload_data(*cut->connection, context(),
                               {"t-cut", pattern(4 << 20), target, nullptr});
        },
        [&] {
            // Cut once the remote side is writing what it got, not while it is still queued here.
            EXPECT_TRUE(eventually([&] {
                return run("find " + quote_literal_path(folder_) + " -type f -size +1k") !=
                       std::optional<std::string>("");
            }));
            relay.cut();
        });
    EXPECT_TRUE(failure_of(events)) << "the upload reported success";
    EXPECT_EQ(settled_folder("big.bin\n"), "big.bin\n");
    EXPECT_TRUE(remote_bytes(target) == bytes("old"));
}

// The remote side of an upload is killed on its way: it never says it is done, so the upload
// fails and the old file stays (the killed script could not remove its temporary file).
TEST_F(CancelTest, AnUploadWhoseRemoteSideIsKilledFails) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const std::string target = path("big.bin");
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), target, bytes("old"))));
    auto events = stop_mid_way(
        [&]() {
            return upload_data(conn(), context(), {"t-kill", pattern(4 << 20), target, nullptr});
        },
        [&] {
            // What writes the folder's temporary file (the script, or its `cat`), and the
            // script that is its parent.
            auto killed =
                run("for p in /proc/[0-9]*; do case $(readlink $p/fd/1) in " +
                    quote_literal_path(folder_ + "/.nuvrel-save.") +
                    "*) q=$(awk '/^PPid/ { print $2 }' $p/status); "
                    "case $(tr '\\0' ' ' < /proc/$q/cmdline) in *nuvrel*) kill -KILL $q ;; esac; "
                    "kill -KILL ${p#/proc/} && echo killed ;; esac; done 2>/dev/null");
            EXPECT_NE(killed.value_or("").find("killed"), std::string::npos);
        });
    EXPECT_EQ(failure_of(events), "SSH 채널이 예기치 않게 종료되었습니다");
    EXPECT_TRUE(remote_bytes(target) == bytes("old"));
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
