// The file work of SSH sessions, each step one command on an exec channel of the session's
// connection: listing, reading and writing a file beside the shell, uploads and downloads in the
// transfer lane (ssh/transport.hpp).
//
//   ssh::SshSessionWork work;
//   remotefs::install_ssh_file_work(work);     // once, at start-up
#pragma once

#include "ssh/transport.hpp"

namespace nuvrel_core::remotefs {

void install_ssh_file_work(ssh::SshSessionWork& work);

}  // namespace nuvrel_core::remotefs
