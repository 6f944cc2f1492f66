// The file explorer's commands: the local branch on this computer, the SSH branch through a real
// session's actor on the test sshd, and the failures of a session that is not there.
#include "commands/file_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../../../core/tests/support/eventually.hpp"
#include "../../../core/tests/support/page_recorder.hpp"
#include "../../../core/tests/test_services.hpp"
#include "commands/session_commands.hpp"
#include "commands/ssh_session_commands.hpp"
#include "commands/upload_staging_commands.hpp"
#include "json/reader.hpp"
#include "remotefs/download_path.hpp"
#include "runtime/runtime.hpp"
#include "session/local_transport.hpp"
#include "session_closing.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nuvrel_test_support::eventually;
using nuvrel_test_support::PageRecorder;

// Blocks the test thread until the task ends and hands back its result. The optional is filled by
// co_return, so it can be dereferenced.
template <class T>
T run(runtime::Runtime& rt, Task<T> task) {
    // Has no captures: the task is a parameter and is kept in the coroutine's frame for as long as
    // it runs.
    auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*rt.block_on(wrapped(std::move(task))));
}

class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/nuvrel-filecmd-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ / ".nuvrel"));
    }
    // Sessions are closed before their folder is removed, since a live one could still use the
    // store in it. A session missing from opened_ would not be closed here.
    void TearDown() override {
        testing::close_sessions_and_wait(rt_, state_.supervisor, opened_);
        fs::remove_all(dir_);
    }
    // A local shell, whose files are this computer's.
    std::string open_local() {
        model::CreateLocalSessionRequest request;
        request.shell_path = "/bin/sh";
        auto id = run(rt_, create_local_session(state_.supervisor, recorder_, std::move(request)));
        EXPECT_TRUE(id) << id.error();
        // Without a value *id must not be read. The empty id lets the calling test stop with its
        // own assertion.
        if (!id) return {};
        opened_.push_back(*id);
        return *id;
    }
    // An SSH session on the test sshd, or empty (with the failure recorded) when it cannot open.
    std::string open_ssh() {
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        // getenv gives null for a variable that is not set, and neither stoi nor a string can take
        // null, so tests pass NUVREL_NEED_SSHD() before they call this.
        r.port = static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
        r.username = std::getenv("NUVREL_TEST_SSH_USER");
        r.auth = model::AuthMethod::with_password(std::getenv("NUVREL_TEST_SSH_PASSWORD"));
        auto id = run(rt_, create_session(state_.supervisor, recorder_, std::move(r)));
        EXPECT_TRUE(id) << id.error();
        if (!id) return {};
        opened_.push_back(*id);
        return *id;
    }

    // The supervisor's transfer records.
    app::IdMap<app::TransferRecord> transfers() {
        // The map is copied while the guard is held; the lock is released when the coroutine's
        // locals go. The test then works on a snapshot, which later changes to a transfer do not
        // reach.
        auto copy = [&]() -> Task<app::IdMap<app::TransferRecord>> {
            auto guard = co_await state_.supervisor->lock();
            co_return guard->transfers;
        };
        return run(rt_, copy());
    }

    // Members are destroyed in reverse order, so the runtime, declared first, outlives the state
    // and the recorder that its tasks may use.
    runtime::Runtime rt_{2};
    fs::path dir_;
    app::AppState state_;
    std::shared_ptr<PageRecorder> recorder_ = std::make_shared<PageRecorder>();
    std::vector<std::string> opened_;
};

TEST_F(FileCommandsTest, LocalSessionsWorkOnThisComputer) {
    const auto local = open_local();
    ASSERT_FALSE(local.empty());
    fs::create_directory(dir_ / "sub");
    const std::string file = (dir_ / "sub" / "a.txt").string();
    // 0xff is not valid UTF-8, so reading these bytes back shows that the content is not converted
    // as text on the way.
    Bytes content = {'h', 'e', 'y', 0xff};
    ASSERT_TRUE(run(rt_, write_file_of_session(state_.supervisor, local, file, content)));

    auto listing = run(rt_, list_directory(state_.supervisor, local, (dir_ / "sub").string()));
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, "a.txt");
    EXPECT_EQ(listing->entries[0].size, 4u);

    auto read = run(rt_, read_file_of_session(state_.supervisor, local, file, std::nullopt));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->data, content);
    // The type follows the .txt extension even though the content is not valid text.
    EXPECT_EQ(read->mime_type, "text/txt");
    // The limit is compared with the file's size: 4 bytes against 3 is refused whole, not cut to
    // the first 3.
    auto capped = run(rt_, read_file_of_session(state_.supervisor, local, file, 3));
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "파일이 너무 큽니다 (4 바이트, 최대 3 바이트)");
}

// The session is looked up before the path is used, so /x is reported as an unknown session and
// not as a missing file.
TEST_F(FileCommandsTest, UnknownSessionsAreNotFound) {
    auto listing = run(rt_, list_directory(state_.supervisor, "nope", "/"));
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "세션을 찾을 수 없습니다: nope");
    auto read = run(rt_, read_file_of_session(state_.supervisor, "nope", "/x", std::nullopt));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "세션을 찾을 수 없습니다: nope");
    auto wrote = run(rt_, write_file_of_session(state_.supervisor, "nope", "/x", {}));
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "세션을 찾을 수 없습니다: nope");
}

TEST_F(FileCommandsTest, SshSessionsHandTheWorkToTheirActor) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh();
    ASSERT_FALSE(id.empty());
    const std::string remote = "/tmp/nuvrel-filecmd-" + id;
    // A path below remote, which is written as a regular file further down, so listing it has to
    // fail. The apostrophe sends a quote through the remote command line.
    const std::string file = remote + "/it's.txt";
    auto tmp = run(rt_, list_directory(state_.supervisor, id, "/tmp"));
    ASSERT_TRUE(tmp) << tmp.error();
    EXPECT_EQ(tmp->resolved_path, "/tmp");
    Bytes content = {'o', 'k', '\n'};
    ASSERT_TRUE(run(rt_, write_file_of_session(state_.supervisor, id, remote, content)));
    auto read = run(rt_, read_file_of_session(state_.supervisor, id, remote, std::nullopt));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->data, content);
    EXPECT_TRUE(read->is_text);
    // The content has 3 bytes and the limit is 2. The SSH branch words this differently from the
    // local one.
    auto too_small = run(rt_, read_file_of_session(state_.supervisor, id, remote, 2));
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error(), "파일이 너무 큽니다: 3 바이트 (최대 2 바이트)");
    auto missing = run(rt_, list_directory(state_.supervisor, id, file));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("원격 명령 실행 실패 (종료 코드 2)"))
        << missing.error();
    // The shell still answers afterwards.
    std::string line = "rm -f " + remote + "\r";
    // The carriage return is the Enter key for the shell: without it the line would be typed but
    // not run.
    EXPECT_TRUE(run(rt_, session_write(state_.supervisor, id, Bytes(line.begin(), line.end()))));
}

TEST_F(FileCommandsTest, TransfersCheckTheSessionAndTheirArgumentsFirst) {
    EXPECT_TRUE(transfers().empty());

    // The session is unknown in all three, so the error shows the order of the checks: a path with
    // .. or a relative one is refused first, and a good path gets as far as the session lookup.
    struct Case {
        std::string local_path;
        std::string error;
    } downloads[] = {
        {"/tmp/../x", "잘못된 다운로드 경로입니다: 상위 디렉토리 참조(..)는 허용되지 않습니다"},
        {"x.txt", "다운로드 경로는 절대 경로여야 합니다: x.txt"},
        {"/tmp/x.txt", "세션을 찾을 수 없습니다: nope"},
    };
    for (const auto& c : downloads)
        EXPECT_EQ(run(rt_, download_file(state_.supervisor, "nope", "/r", c.local_path)).error(),
                  c.error);
    // An upload looks at its source file before the session, so the missing file is what gets
    // reported.
    EXPECT_EQ(
        run(rt_, upload_file(state_.supervisor, "nope", (dir_ / "none").string(), "n")).error(),
        "파일을 찾을 수 없습니다: 파일이나 폴더가 없습니다 (os error 2)");
    EXPECT_TRUE(transfers().empty());

    // Past its checks an upload is recorded, even when the session is not there.
    EXPECT_EQ(
        run(rt_, upload_data(state_.supervisor, "nope", {1, 2, 3}, " a..b ", std::nullopt)).error(),
        "세션을 찾을 수 없습니다: nope");
    auto recorded = transfers();
    ASSERT_EQ(recorded.size(), 1u);
    auto record = recorded.begin()->second;
    EXPECT_EQ(record.filename, " a..b ");
    // The record keeps the name as given, while the remote path gets a cleaned one: " a..b " loses
    // its outer spaces and the two dots and becomes ab. With no folder given, the file goes to one
    // named after the session.
    EXPECT_EQ(record.remote_path, "/tmp/quorvel/nope/ab");
    EXPECT_EQ(record.total_bytes, 3u);
    EXPECT_EQ(record.status, app::TransferStatus::Pending);
    rt_.block_on(cancel_transfer(state_.supervisor, record.transfer_id));
    // An unknown id is ignored; the record cancelled just above has to stay as it is.
    rt_.block_on(cancel_transfer(state_.supervisor, "not-a-transfer"));
    EXPECT_EQ(transfers().at(record.transfer_id).status, app::TransferStatus::Cancelled);

    // A local session's transport has no other side to carry files to.
    namespace session = nuvrel_core::session;
    const auto local = open_local();
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(run(rt_, upload_file(state_.supervisor, local, "/etc/hostname", "h")).error(),
              session::kLocalUploadRefusal);
    EXPECT_EQ(run(rt_, upload_data(state_.supervisor, local, {1}, "h", std::nullopt)).error(),
              session::kLocalUploadRefusal);
    // Both paths are absolute, so the path checks pass and the refusal comes from the local
    // transport.
    EXPECT_EQ(run(rt_, download_file(state_.supervisor, local, "/x", "/tmp/x")).error(),
              session::kLocalDownloadRefusal);
}

TEST_F(FileCommandsTest, SshTransfersReportToThePage) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh();
    ASSERT_FALSE(id.empty());
    const std::string remote_dir = "/tmp/nuvrel-filecmd-" + id;
    // Larger than one 65536-byte piece, so the upload takes two: 65536 and 34464 bytes.
    Bytes content(100000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7);
    auto upload = run(rt_, upload_data(state_.supervisor, id, content, "up.bin", remote_dir));
    ASSERT_TRUE(upload) << upload.error();
    // Picks the events whose payload mentions the transfer's id, in the order they were sent, so
    // other events of the session do not disturb the counts.
    auto events_of = [&](const std::string& transfer) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& [name, payload] : recorder_->events())
            if (payload.find(transfer) != std::string::npos) out.emplace_back(name, payload);
        return out;
    };
    // Two progress events, one for each piece, and then the completion make three. The upload goes
    // on after its command has answered, hence the wait.
    ASSERT_TRUE(eventually([&] { return events_of(*upload).size() == 3; }, 20s));
    auto uploaded = events_of(*upload);
    EXPECT_EQ(uploaded[0].first, "transfer:progress");
    // After the first piece 65536 of 100000 bytes are sent, which is 65.536 percent. The payload
    // is compared as text, so the order of its keys counts too.
    EXPECT_EQ(uploaded[0].second, R"({"bytes_sent":65536,"percentage":65.536,"session_id":")" + id +
                                      R"(","total_bytes":100000,"transfer_id":")" + *upload +
                                      R"("})");
    EXPECT_EQ(uploaded[2].first, "transfer:completed");
    EXPECT_EQ(uploaded[2].second, R"({"filename":"up.bin","remote_path":")" + remote_dir +
                                      R"(/up.bin","session_id":")" + id + R"(","transfer_id":")" +
                                      *upload + R"("})");

    // A remote name that climbs out still lands in the download folder.
    const fs::path downloads = nuvrel_core::remotefs::download_folder();
    // The two steps up are dropped: the file has to land directly in the download folder as up-
    // and the session id, and the completion event must name that real path.
    auto download = run(rt_, download_file(state_.supervisor, id, remote_dir + "/up.bin",
                                           "__DOWNLOADS__/../../up-" + id));
    ASSERT_TRUE(download) << download.error();
    ASSERT_TRUE(eventually(
        [&] {
            auto e = events_of(*download);
            return !e.empty() && e.back().first == "download:completed";
        },
        20s));
    const fs::path landed = downloads / ("up-" + id);
    EXPECT_NE(events_of(*download).back().second.find(R"("local_path":")" + landed.string()),
              std::string::npos);
    std::ifstream in(landed, std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == content);
    // The download folder lies outside dir_, so TearDown would leave this file behind.
    fs::remove(landed);
    std::string line = "rm -rf " + remote_dir + "\r";
    EXPECT_TRUE(run(rt_, session_write(state_.supervisor, id, Bytes(line.begin(), line.end()))));
}

TEST_F(FileCommandsTest, AStagedFileIsUploadedWithItsProgressAndGoesWhenItsUploadEnds) {
    auto staging = std::make_shared<nuvrel_core::remotefs::UploadStaging>(dir_ / "staging");
    // A local session is refused before a byte is handed over.
    const auto local = open_local();
    ASSERT_FALSE(local.empty());
    auto refused = run(rt_, stage_upload(state_.supervisor, staging, local, "a", 1, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), nuvrel_core::session::kLocalUploadRefusal);

    // Placed after the local refusal, so that part also runs on a machine without the test sshd.
    NUVREL_NEED_SSHD();
    auto id = open_ssh();
    ASSERT_FALSE(id.empty());
    const std::string remote_dir = "/tmp/nuvrel-staged-" + id;
    Bytes content(300000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 13);
    // The size is declared before any data comes. The name is reduced to its last part, so
    // x/../big.bin ends up as big.bin in remote_dir.
    auto staged = run(rt_, stage_upload(state_.supervisor, staging, id, "x/../big.bin",
                                        content.size(), remote_dir));
    ASSERT_TRUE(staged) << staged.error();
    // Offsets 0, 100000 and 200000. The total is an exact multiple of the piece, so the end
    // iterator never passes the end of content; another size would need a shorter last piece.
    for (std::size_t at = 0; at < content.size(); at += 100000) {
        Bytes piece(content.begin() + static_cast<std::ptrdiff_t>(at),
                    content.begin() + static_cast<std::ptrdiff_t>(at + 100000));
        ASSERT_TRUE(run(rt_, stage_upload_data(staging, *staged, at, std::move(piece))));
    }
    auto upload = run(
        rt_, upload_staged(state_.supervisor, staging, id, *staged, "x/../big.bin", remote_dir));
    ASSERT_TRUE(upload) << upload.error();
    EXPECT_EQ(*upload, *staged) << "the transfer goes under the staging's id";
    // at() throws when there is no such record, so this also checks that the upload was recorded
    // under the id it returned.
    const auto recorded = transfers().at(*upload);
    EXPECT_EQ(recorded.remote_path, remote_dir + "/big.bin");
    EXPECT_EQ(recorded.total_bytes, content.size());

    auto events_of = [&](const std::string& transfer) {
        std::vector<std::string> out;
        for (auto& [name, payload] : recorder_->events())
            if (payload.find(transfer) != std::string::npos) out.push_back(name);
        return out;
    };
    // Waits for whatever event ends the transfer, not just for success, so a failed upload shows
    // up as a wrong name below instead of as a timeout.
    ASSERT_TRUE(eventually(
        [&] {
            auto e = events_of(*upload);
            return !e.empty() && e.back() != "transfer:progress";
        },
        20s));
    auto seen = events_of(*upload);
    EXPECT_EQ(seen.back(), "transfer:completed");
    // 300000 bytes are four full pieces, 262144 bytes, and a last one of 37856, with one progress
    // event each.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "transfer:progress"), 5) << "65536-byte pieces";
    std::ifstream in(remote_dir + "/big.bin", std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == content);
    // The staged file went with the upload's command.
    ASSERT_TRUE(eventually(
        [&] {
            // Counts the direct entries of the run folder, where one remains once the staged file
            // is gone. The removal may come after the completion event, so it is waited for.
            return std::distance(fs::directory_iterator(staging->run_folder()),
                                 fs::directory_iterator()) == 1;
        },
        20s));
    std::string line = "rm -rf " + remote_dir + "\r";
    EXPECT_TRUE(run(rt_, session_write(state_.supervisor, id, Bytes(line.begin(), line.end()))));
}

}  // namespace
}  // namespace nuvrel_app_lib
