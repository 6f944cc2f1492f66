#pragma once
// The test sshd has one user, so every test that writes into that user's home (the agent
// bridge's files under ~/.nuvrel) takes turns through this lock file: CTest runs test cases as
// parallel processes, and the end-to-end tests take the same lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nuvrel_core::testing {

class RemoteHomeLock {
public:
    RemoteHomeLock() {
        fd_ = ::open("/tmp/nuvrel-test-remote-home.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
    }
    ~RemoteHomeLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    RemoteHomeLock(const RemoteHomeLock&) = delete;
    RemoteHomeLock& operator=(const RemoteHomeLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace nuvrel_core::testing
