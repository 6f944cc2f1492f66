// Files the page hands over in pieces: exact bytes in a private file of this run, pieces out of
// order or past the size refused, a disk without room named before a byte is written and a
// disk that fills up mid-way leaving nothing behind, and the folders of runs that ended
// removed at the next start while a running one's stay.
#include "remotefs/upload_staging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../support/small_file_system.hpp"

namespace nuvrel_core::remotefs {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

class UploadStagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-staging-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(UploadStagingTest, PiecesInOrderMakeThePrivateFileThatGoesWithItsUpload) {
    UploadStaging staging(dir_ / "staging");
    auto id = staging.begin("C:\\Users\\me\\report.pdf", 10);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(staging.append(*id, 0, bytes_of("0123")));
    // Only the next piece is taken: not one again, not one past the size.
    auto again = staging.append(*id, 0, bytes_of("0123"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "업로드 조각의 위치가 맞지 않습니다 (받은 위치 0, 기다린 위치 4)");
    auto over = staging.append(*id, 4, bytes_of("4567890"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "업로드 조각이 파일 크기(10 바이트)를 넘습니다");
    auto early = staging.take(*id);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "업로드할 파일을 아직 다 받지 못했습니다 (4 / 10 바이트)");

    ASSERT_TRUE(staging.append(*id, 4, bytes_of("456789")));
    {
        auto file = staging.take(*id);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->path().filename(), "report.pdf");
        EXPECT_EQ(file->path().parent_path().parent_path(), staging.run_folder());
        EXPECT_EQ(read_file(file->path()), "0123456789");
        struct stat st {};
        ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(staging.run_folder().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(staging.take(*id)) << "handed over twice";
    }
    EXPECT_EQ(entries_in(staging.run_folder()), 1u) << "only the run's lock is left";

    auto dropped = staging.begin("x", 3);
    ASSERT_TRUE(dropped);
    staging.discard(*dropped);
    EXPECT_EQ(entries_in(staging.run_folder()), 1u);
    EXPECT_FALSE(staging.append(*dropped, 0, bytes_of("abc")));
}

TEST_F(UploadStagingTest, ADiskWithoutRoomIsNamedBeforeAByteIsWritten) {
    UploadStaging staging(dir_ / "staging");
    auto id = staging.begin("huge.iso", std::uint64_t{1} << 60);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().starts_with("업로드 준비 실패: 디스크 공간이 부족합니다 (필요: "))
        << id.error();
    EXPECT_EQ(entries_in(staging.run_folder()), 1u);
}

TEST_F(UploadStagingTest, ADiskThatFillsUpMidWayLeavesNothingBehind) {
    nuvrel_test::SmallFileSystem disk;  // 64 KiB of its own
    NUVREL_NEED_SMALL_DISK(disk);
    UploadStaging staging(disk.path() / "staging");
    auto id = staging.begin("big.bin", 32 * 1024);
    ASSERT_TRUE(id) << id.error();
    disk.fill();  // something else takes the room meanwhile
    const std::vector<std::uint8_t> piece(32 * 1024, 0x5a);
    auto wrote = staging.append(*id, 0, piece);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "업로드 준비 실패: 디스크에 남은 공간이 없습니다 (os error 28)");
    EXPECT_EQ(entries_in(staging.run_folder()), 1u) << "the partial file is gone";
    EXPECT_FALSE(staging.take(*id));
}

TEST_F(UploadStagingTest, AStartRemovesTheFoldersOfRunsThatEndedAndKeepsARunningOnes) {
    const fs::path root = dir_ / "staging";
    UploadStaging running(root);  // holds its lock while it runs
    const fs::path live = running.run_folder();
    // What killed runs leave: a folder with a lock no one holds (one killed while making it, too).
    const fs::path ended[] = {root / "run-killed", root / "making-killed"};
    for (const auto& folder : ended) {
        fs::create_directories(folder / "some-id");
        std::ofstream(folder / "lock").put('\0');
        std::ofstream(folder / "some-id" / "left.txt").put('x');
    }
    // One just being made by another start (no lock yet), and a folder that is not this program's.
    const fs::path young = root / "run-starting";
    const fs::path foreign = root / "kept-not-ours";
    fs::create_directory(young);
    fs::create_directory(foreign);

    UploadStaging next(root);
    for (const auto& folder : ended)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(live)) << "a running program's folder was removed";
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(foreign)) << "a folder not of this program was removed";
}

}  // namespace
}  // namespace nuvrel_core::remotefs
