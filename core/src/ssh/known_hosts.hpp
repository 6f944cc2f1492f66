// The trusted SSH host keys of known_hosts.json in the configuration directory, trusted on first
// use. One store is loaded per connection attempt; a save merges with what other attempts saved
// meanwhile, so no trusted entry is lost. The store fails closed: a file it cannot read trusts
// no host and is never written, and an entry it cannot read stands for its host, so a changed
// key is never taken for a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "model/known_hosts.hpp"

namespace nuvrel_core::ssh {

inline constexpr std::string_view kKnownHostsFile = "known_hosts.json";

namespace host_key_check {
struct Match {};
struct Unknown {
    std::string key_type;
    std::string fingerprint;  // "SHA256:...", the form the mismatch shows as well
};
struct Mismatch {
    std::string stored;  // shortened key texts
    std::string received;
    std::string stored_fingerprint;  // "SHA256:..." for people to read
    std::string received_fingerprint;
};
// The file, or an entry that could be this host's, cannot be read: no key can be trusted.
struct Unreadable {
    std::string problem;  // the path and what is wrong there
};
}  // namespace host_key_check

using HostKeyCheck = std::variant<host_key_check::Match, host_key_check::Unknown,
                                  host_key_check::Mismatch, host_key_check::Unreadable>;

// The key text as logs, events and messages show it: at most 32 characters, then "...".
std::string shorten_key(std::string_view text);

// "SHA256:" and the unpadded base64 SHA-256 of the key blob, as OpenSSH prints it; empty when the
// text is not base64.
std::string sha256_fingerprint(std::string_view key_base64);

// Whether two recorded key types are of one key: equal, or both forms of RSA ("ssh-rsa",
// "rsa-sha2-256", "rsa-sha2-512"), since the type recorded is the signature algorithm used.
bool same_key_type(std::string_view stored, std::string_view received);

// An element of the file's "hosts" list that is no entry (a port above 65535, a key missing):
// kept as it stands so a save writes it back.
struct UnreadableHostEntry {
    json::JsonValue raw;
    std::string problem;              // "hosts[3]: ..." for the message
    std::optional<std::string> host;  // its "host", when that is a text
};

class KnownHosts {
public:
    // Reads `<dir>/known_hosts.json`; a missing file is an empty list. A file that cannot be
    // read or parsed is left where it is and makes every verify Unreadable.
    static KnownHosts load(std::filesystem::path dir);

    HostKeyCheck verify(std::string_view host, std::uint16_t port, std::string_view key_type,
                        std::string_view key_base64) const;
    // Replaces every entry of host and port with one new entry at the end.
    void insert(std::string host, std::uint16_t port, std::string key_type, std::string key_base64);
    // Writes the list atomically. Entries other attempts saved since the load are kept, and so
    // are elements that are no entries. A file that cannot be read then is not written.
    json::Result<void, std::string> save();

    const std::vector<model::KnownHostEntry>& hosts() const { return hosts_; }
    const std::vector<UnreadableHostEntry>& unreadable() const { return unreadable_; }
    // What makes the whole file unreadable; none when it was read.
    const std::optional<std::string>& problem() const { return problem_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::vector<model::KnownHostEntry> hosts_;
    std::vector<UnreadableHostEntry> unreadable_;
    std::optional<std::string> problem_;
    // Entries inserted since the load, replayed on the current file at save.
    std::vector<model::KnownHostEntry> inserted_;
};

}  // namespace nuvrel_core::ssh
