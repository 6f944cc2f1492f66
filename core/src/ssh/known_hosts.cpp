/*
 * Keeps the host keys a connection accepts and compares a server's key with them. A read turns the
 * JSON text into slots in file order, each a parsed entry or a raw element with its error; load
 * splits the slots into the two lists that verify searches in memory. insert changes memory alone,
 * so an accepted key reaches the disk only through save. save does not write the loaded lists:
 * under a folder lock it reads the file again, replays the inserted entries on those slots, writes
 * the result and takes it over as the new lists.
 */
#include "ssh/known_hosts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "model/store.hpp"
#include "posix/unique_fd.hpp"

namespace nuvrel_core::ssh {

namespace {

// An exclusive lock on the folder of known_hosts.json while it lives: saves of every attempt,
// in this process or another, take turns, so each replays its entries on the file the one
// before wrote.
class FolderLock {
public:
    // The folder must exist by now; save creates it first. O_CLOEXEC matters because a flock
    // belongs to the open file description: a program started meanwhile would inherit the
    // descriptor and could keep the lock held after this object is gone.
    explicit FolderLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // Blocks until the present holder lets go. A signal can interrupt the wait with EINTR,
        // which is no failure, so the call is repeated; any other errno ends the loop and is left
        // for the caller to check.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    // A copy would share the descriptor, and the first destructor to run would release the lock
    // under the other object.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The errno of a folder that could not be opened or locked; 0 when held.
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

using Slot = std::variant<model::KnownHostEntry, UnreadableHostEntry>;

// The file as read: its "hosts" elements in file order, or what keeps it from being read.
struct FileContent {
    std::vector<Slot> slots;
    std::optional<std::string> problem;
};

std::filesystem::path file_path(const std::filesystem::path& dir) {
    return dir / kKnownHostsFile;
}

// The whole text; none for a file that is not there.
json::Result<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file counts as no text. Other failures, such as a denied permission, must
        // stay errors, or the store would look empty and known hosts would pass as new ones.
        if (errno == ENOENT) return std::optional<std::string>();
        return json::unexpected(model::os_error_text(errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return json::unexpected(model::os_error_text(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so an oversized file is given up at most one buffer past the
        // limit; a file of exactly the limit is accepted.
        if (text.size() > model::kMaxStoreFileBytes)
            return json::unexpected(std::string("the file is too large"));
    }
    return std::optional<std::string>(std::move(text));
}

Slot read_slot(const json::JsonValue& element, std::size_t index) {
    auto entry = json::from_value<model::KnownHostEntry>(element);
    if (entry) return std::move(*entry);
    UnreadableHostEntry bad{element, fmt::format("hosts[{}]: {}", index, entry.error().display()),
                            std::nullopt};
    // In the sequence form the host is the element at index 0. When no text is found there, host
    // stays empty and verify lets this element block every host.
    const json::JsonValue* host = element.is_object() ? element.get("host") : element.get(0);
    if (host != nullptr && host->is_string()) bad.host = *host->as_string();
    return bad;
}

// The "hosts" list of the document, in the object form or the sequence form the reader takes.
const json::JsonArray* hosts_list(const json::JsonValue& document) {
    // Accepts {"hosts": [...]} and the one-element sequence [[...]]; a sequence of any other
    // length gives null, which read_file reports as a problem.
    const json::JsonValue* hosts = document.is_object()   ? document.get("hosts")
                                   : document.size() == 1 ? document.get(0)
                                                          : nullptr;
    return hosts != nullptr ? hosts->as_array() : nullptr;
}

FileContent read_file(const std::filesystem::path& dir) {
    FileContent content;
    auto text = read_text(file_path(dir));
    if (!text) {
        content.problem = std::move(text).error();
        return content;
    }
    // No file gives no slots and no problem, so a first save can go ahead and create it.
    if (!text->has_value()) return content;
    auto document = json::parse(**text);
    if (!document) {
        content.problem = document.error().display();
        return content;
    }
    const json::JsonArray* hosts = hosts_list(*document);
    if (hosts == nullptr) {
        content.problem = "no \"hosts\" list";
        return content;
    }
    for (std::size_t i = 0; i < hosts->size(); ++i)
        content.slots.push_back(read_slot((*hosts)[i], i));
    return content;
}

void replace_entry(std::vector<model::KnownHostEntry>& hosts, model::KnownHostEntry entry) {
    std::erase_if(hosts, [&](const model::KnownHostEntry& e) {
        return e.host == entry.host && e.port == entry.port;
    });
    hosts.push_back(std::move(entry));
}

void replace_slot(std::vector<Slot>& slots, model::KnownHostEntry entry) {
    // Only parsed entries are compared. An unreadable element stays even if it names the same
    // host, so verify goes on answering Unreadable for that host after an insert.
    std::erase_if(slots, [&](const Slot& slot) {
        const auto* e = std::get_if<model::KnownHostEntry>(&slot);
        return e != nullptr && e->host == entry.host && e->port == entry.port;
    });
    slots.emplace_back(std::move(entry));
}

// The file's text: the entries as the writer of records lays them out, the other elements as
// they were read.
std::string file_text(const std::vector<Slot>& slots) {
    // The document is rebuilt from the slots alone, so a file read in the sequence form is written
    // back as an object.
    std::string text;
    json::TextWriter w(text, json::Layout::Pretty);
    w.begin_object();
    w.key("hosts");
    w.begin_array();
    for (const auto& slot : slots) {
        if (const auto* entry = std::get_if<model::KnownHostEntry>(&slot))
            json::Codec<model::KnownHostEntry>::write(w, *entry);
        else
            w.value(std::get<UnreadableHostEntry>(slot).raw);
    }
    w.end_array();
    w.end_object();
    return text;
}

}  // namespace

std::string shorten_key(std::string_view text) {
    if (text.size() <= 32) return std::string(text);
    // Written into a string of the final length: g++ 12 misreads `string + "..."`, and an
    // append, as writing past the string.
    std::string shortened(35, '.');
    // The string starts as 35 dots, so the three after the copied 32 characters remain as the
    // ellipsis.
    text.copy(shortened.data(), 32);
    return shortened;
}

std::string sha256_fingerprint(std::string_view key_base64) {
    // Base64 comes in groups of four characters, each decoding to three bytes, which also gives
    // the buffer size below.
    if (key_base64.empty() || key_base64.size() % 4 != 0) return {};
    std::string blob(key_base64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                            reinterpret_cast<const unsigned char*>(key_base64.data()),
                            static_cast<int>(key_base64.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes: "QUI=" returns 3 though it holds the two bytes
    // "AB". Without cutting one byte per '=', the digest would cover bytes that are not in the
    // key.
    std::size_t padding = 0;
    if (key_base64.back() == '=') ++padding;
    if (key_base64.size() > 1 && key_base64[key_base64.size() - 2] == '=') ++padding;
    blob.resize(static_cast<std::size_t>(n) - padding);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    // The 32 digest bytes take 11 groups of 4 characters, 44 in all, plus one for the NUL that
    // EVP_EncodeBlock writes. Its result of 44 leaves out the NUL, and dropping the single '='
    // leaves 43 characters.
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
    auto content = read_file(dir);
    store.problem_ = std::move(content.problem);
    // The split loses where unreadable elements stood between the entries, one reason save works
    // from freshly read slots.
    for (auto& slot : content.slots) {
        if (auto* entry = std::get_if<model::KnownHostEntry>(&slot))
            store.hosts_.push_back(std::move(*entry));
        else
            store.unreadable_.push_back(std::get<UnreadableHostEntry>(std::move(slot)));
    }
    store.dir_ = std::move(dir);
    return store;
}

HostKeyCheck KnownHosts::verify(std::string_view host, std::uint16_t port,
                                std::string_view key_type, std::string_view key_base64) const {
    const std::string path = file_path(dir_).string();
    if (problem_) return host_key_check::Unreadable{fmt::format("{}: {}", path, *problem_)};
    // The port of such an entry may be what is wrong with it: any of the host's ports counts.
    for (const auto& bad : unreadable_) {
        if (!bad.host || *bad.host == host)
            return host_key_check::Unreadable{fmt::format("{}: {}", path, bad.problem)};
    }
    // The first entry of this host and port decides. A key of another type is a Mismatch too, not
    // Unknown: a host stored with ssh-ed25519 that now presents an ECDSA key is reported as
    // changed.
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
    // Both lists take the entry: hosts_ so that verify sees it at once, inserted_ so that save can
    // replay it. Inserting the same host and port twice leaves only the later key to replay.
    replace_entry(hosts_, entry);
    replace_entry(inserted_, std::move(entry));
}

json::Result<void, std::string> KnownHosts::save() {
    if (auto made = model::create_private_dirs(dir_); !made)
        return json::unexpected(made.error().text());
    FolderLock lock(dir_);
    if (lock.error() != 0) return json::unexpected(model::os_error_text(lock.error()));
    // Read only once the lock is held; otherwise another save could land between this read and the
    // write below and be overwritten. The lock lasts until the function returns.
    auto current = read_file(dir_);
    if (current.problem)
        return json::unexpected(fmt::format("{}: {}", file_path(dir_).string(), *current.problem));
    // If another attempt saved host A since the load and this one inserted B, the file ends with
    // both. For the same host and port, the entry inserted here wins.
    for (const auto& entry : inserted_)
        replace_slot(current.slots, entry);
    auto saved = model::write_store_file(dir_, kKnownHostsFile, file_text(current.slots));
    if (!saved) return json::unexpected(saved.error().text());
    // Reached only after a successful write; a failed save leaves the lists and the inserted
    // entries as they were, so it can be tried again.
    hosts_.clear();
    unreadable_.clear();
    for (auto& slot : current.slots) {
        if (auto* entry = std::get_if<model::KnownHostEntry>(&slot))
            hosts_.push_back(std::move(*entry));
        else
            unreadable_.push_back(std::get<UnreadableHostEntry>(std::move(slot)));
    }
    return {};
}

}  // namespace nuvrel_core::ssh
