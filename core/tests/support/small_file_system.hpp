// A tmpfs of 64 KiB that a test mounts on a folder of its own under /tmp and fills, to make a
// real full disk (mounting needs root, as the CI machine has).
#pragma once

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nuvrel_core::testing {

class SmallFileSystem {
public:
    SmallFileSystem() {
        char tmpl[] = "/tmp/nuvrel-full-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        path_ = tmpl;
        mounted_ = ::mount("tmpfs", tmpl, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount(path_.c_str());
        std::filesystem::remove_all(path_);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }
    // Fills what is left with one file: from then on no file can grow by a byte.
    void fill() const {
        std::ofstream out(path_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    void free_up() const { std::filesystem::remove(path_ / "filler"); }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace nuvrel_core::testing

// Skips a test where no tmpfs can be mounted (not root).
#define NUVREL_NEED_SMALL_DISK(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root)"
