// A tmpfs of a few KiB that a test mounts under /tmp and removes again, for writes onto a full
// disk. Mounting needs root, as the test services have.
//
//   SmallFileSystem disk;                 // 64 KiB
//   NUVREL_NEED_SMALL_DISK(disk);
//   ... write a file ...; disk.fill(); ... the next write fails with ENOSPC ...
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../test_services.hpp"

namespace nuvrel_test {

class SmallFileSystem {
public:
    // The file system's root belongs to `owner` (a user of the test services) when given.
    explicit SmallFileSystem(uid_t owner = 0, gid_t group = 0) {
        char tmpl[] = "/tmp/nuvrel-full-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        path_ = tmpl;
        mounted_ = ::mount("tmpfs", tmpl, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
        if (mounted_ && owner != 0) mounted_ = ::chown(tmpl, owner, group) == 0;
    }
    ~SmallFileSystem() {
        ::umount(path_.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }
    // Fills what is left with one file of its own ("filler"): from then on no file can grow.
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

}  // namespace nuvrel_test

// Under the test services (root) a tmpfs must be mountable; elsewhere the test is skipped.
#define NUVREL_NEED_SMALL_DISK(disk) \
    NUVREL_NEED_SERVICE((disk).mounted(), "a tmpfs of its own (root)")
