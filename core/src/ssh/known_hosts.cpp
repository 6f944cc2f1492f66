#include "ssh/known_hosts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "model/store.hpp"

namespace nuvrel_core::ssh {

namespace {

// An exclusive lock on the folder of known_hosts.json while it lives: saves of every attempt,
// in this process or another, take turns, so each replays its entries on the file the one
// before wrote.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The errno of a folder that could not be opened or locked; 0 when held.
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

std::vector<model::KnownHostEntry> read_entries(const std::filesystem::path& dir) {
    auto loaded = model::load_value<model::KnownHostsData>(dir, kKnownHostsFile);
    if (!loaded || !loaded->has_value()) return {};
    return std::move((*loaded)->hosts);
}

void replace_entry(std::vector<model::KnownHostEntry>& hosts, model::KnownHostEntry entry) {
    std::erase_if(hosts, [&](const model::KnownHostEntry& e) {
        return e.host == entry.host && e.port == entry.port;
    });
    hosts.push_back(std::move(entry));
}

}  // namespace

std::string shorten_key(std::string_view text) {
    if (text.size() <= 32) return std::string(text);
    // Written into a string of the final length: g++ 12 misreads `string + "..."`, and an
    // append, as writing past the string.
    std::string shortened(35, '.');
    text.copy(shortened.data(), 32);
    return shortened;
}

std::string sha256_fingerprint(std::string_view key_base64) {
    if (key_base64.empty() || key_base64.size() % 4 != 0) return {};
    std::string blob(key_base64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                            reinterpret_cast<const unsigned char*>(key_base64.data()),
                            static_cast<int>(key_base64.size()));
    if (n < 0) return {};
    std::size_t padding = 0;
    if (key_base64.back() == '=') ++padding;
    if (key_base64.size() > 1 && key_base64[key_base64.size() - 2] == '=') ++padding;
    blob.resize(static_cast<std::size_t>(n) - padding);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    std::string encoded(4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1, '\0');
    int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                            SHA256_DIGEST_LENGTH);
    encoded.resize(static_cast<std::size_t>(m));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "SHA256:" + encoded;
}

bool same_key_type(std::string_view stored, std::string_view received) {
    // One RSA key signs as rsa-sha2-512 or rsa-sha2-256; older entries hold "ssh-rsa".
    auto rsa = [](std::string_view t) {
        return t == "ssh-rsa" || t == "rsa-sha2-256" || t == "rsa-sha2-512";
    };
    return stored == received || (rsa(stored) && rsa(received));
}

KnownHosts KnownHosts::load(std::filesystem::path dir) {
    KnownHosts store;
    store.hosts_ = read_entries(dir);
    store.dir_ = std::move(dir);
    return store;
}

HostKeyCheck KnownHosts::verify(std::string_view host, std::uint16_t port,
                                std::string_view key_type, std::string_view key_base64) const {
    for (const auto& entry : hosts_) {
        if (entry.host != host || entry.port != port) continue;
        if (same_key_type(entry.key_type, key_type) && entry.key_base64 == key_base64)
            return host_key_check::Match{};
        return host_key_check::Mismatch{shorten_key(entry.key_base64), shorten_key(key_base64),
                                        sha256_fingerprint(entry.key_base64),
                                        sha256_fingerprint(key_base64)};
    }
    return host_key_check::Unknown{std::string(key_type), sha256_fingerprint(key_base64)};
}

void KnownHosts::insert(std::string host, std::uint16_t port, std::string key_type,
                        std::string key_base64) {
    model::KnownHostEntry entry{std::move(host), port, std::move(key_type), std::move(key_base64)};
    replace_entry(hosts_, entry);
    replace_entry(inserted_, std::move(entry));
}

json::Result<void, std::string> KnownHosts::save() {
    if (auto made = model::create_private_dirs(dir_); !made)
        return json::unexpected(made.error().text());
    FolderLock lock(dir_);
    if (lock.error() != 0) return json::unexpected(model::os_error_text(lock.error()));
    auto current = read_entries(dir_);
    for (const auto& entry : inserted_)
        replace_entry(current, entry);
    auto saved = model::save_value(dir_, kKnownHostsFile, model::KnownHostsData{current});
    if (!saved) return json::unexpected(saved.error().text());
    hosts_ = std::move(current);
    return {};
}

}  // namespace nuvrel_core::ssh
