#pragma once
// The page's Google account controls: list providers, status, connect, disconnect. A
// connect for "google" starts the Gmail, Calendar and Drive built-in servers; a
// disconnect stops and unregisters them first. In serve mode the page, not the program,
// opens the sign-in address. The bodies are callable without the
// framework for tests.
//
// The supervisor lock is held only to copy the OAuth manager or the registry handle,
// never while the browser, Google or a server is awaited.
#include <memory>
#include <string>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "oauth/settings.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::app::SharedSupervisor;
using nuvrel_core::bus::PageEmitter;

// [{"displayName", "id"}, ...].
Task<CommandResult> oauth_list_providers(SharedSupervisor supervisor);
Task<CommandResult> oauth_status(SharedSupervisor supervisor, std::string provider);
Task<CommandResult> oauth_connect(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter,
                                  nuvrel_core::oauth::UrlOpener open_url, std::string provider);
Task<CommandResult> oauth_disconnect(SharedSupervisor supervisor,
                                     std::shared_ptr<PageEmitter> emitter, std::string provider);

// The opener of serve mode: "oauth:authorization_url" {provider, url} to the pages, whose
// connecting Google row opens the address in a new tab.
nuvrel_core::oauth::UrlOpener page_url_opener(std::shared_ptr<PageEmitter> emitter,
                                              std::string provider);

void register_oauth_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
