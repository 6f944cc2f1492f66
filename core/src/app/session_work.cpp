/*
 * Fills one work table per kind of session while the tables are still mutable, then returns them
 * as pointers to const; the live forwards passed to the forwarding are the same object callers
 * get.
 */
#include "app/session_work.hpp"

#include "portforward/forwarding.hpp"
#include "remotefs/local_file_work.hpp"
#include "remotefs/ssh_file_work.hpp"

namespace nuvrel_core::app {

SessionWork SessionWork::create() {
    auto local = std::make_shared<session::LocalSessionWork>();
    auto ssh = std::make_shared<ssh::SshSessionWork>();
    auto forwards = std::make_shared<portforward::LiveForwards>();
    remotefs::install_local_file_work(*local);
    remotefs::install_ssh_file_work(*ssh);
    portforward::install_forwarding(*local, *ssh, forwards);
    return SessionWork{std::move(local), std::move(ssh), std::move(forwards)};
}

}  // namespace nuvrel_core::app
