// Live sessions, port forwards and remote-file results as the page receives them.
// Written only (compact layout).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// Defines the data the page is shown for sessions, port forwards and remote files, with the JSON
// form of each type. Two of the types, SessionState and ForwardStatus, pair a kind with a message
// that matters for one kind only, and SessionInfo and PortForward each embed one of them. DirEntry
// is what the `ls` parser fills, and DirectoryListing puts such entries under a path. The
// specialisations in the json namespace must be kept in step with the structs above them.
enum class SessionKind : uint8_t { Ssh, Local };

// "Created" ... "Closed"; Failed carries the failure's message ({"Failed":"..."}).
struct SessionState {
    enum class Kind : uint8_t {
        Created,
        Connecting,
        Authenticating,
        Running,
        Disconnected,
        Failed,
        Closed
    };
    Kind kind = Kind::Created;
    std::string message;  // Failed

    SessionState() = default;
    // Not explicit, so a bare Kind::Running converts to a state. For Failed use failed(), since
    // this constructor leaves the message empty.
    SessionState(Kind k) : kind(k) {}
    static SessionState failed(std::string m) {
        SessionState s(Kind::Failed);
        s.message = std::move(m);
        return s;
    }
    // The message counts as well, so two Failed states with different texts are unequal.
    bool operator==(const SessionState&) const = default;
};

struct SessionInfo {
    std::string id;
    SessionKind kind = SessionKind::Ssh;
    std::string host;
    uint16_t port = 0;
    std::string username;
    SessionState status;

    bool operator==(const SessionInfo&) const = default;
};

// Error carries the error's message ({"Error":"..."}).
struct ForwardStatus {
    enum class Kind : uint8_t { Requested, BindingLocalPort, Active, Error, Closed };
    Kind kind = Kind::Requested;
    std::string message;  // Error

    ForwardStatus() = default;
    // Converts implicitly, as SessionState does; error() is the way to set the message along with
    // the kind.
    ForwardStatus(Kind k) : kind(k) {}
    static ForwardStatus error(std::string m) {
        ForwardStatus s(Kind::Error);
        s.message = std::move(m);
        return s;
    }
    bool operator==(const ForwardStatus&) const = default;
};

enum class BindPolicy : uint8_t { Exact, FallbackNext, RandomEphemeral };

struct PortForward {
    std::string id;
    std::string session_id;
    // Loopback unless set otherwise, so a forward built with defaults names an address that only
    // this machine can reach.
    std::string local_host = "127.0.0.1";
    uint16_t local_port = 0;
    std::string remote_host;
    uint16_t remote_port = 0;
    ForwardStatus status;
    BindPolicy policy = BindPolicy::FallbackNext;
    std::optional<std::string> label;
    std::optional<std::string> suggested_url;

    bool operator==(const PortForward&) const = default;
};

// One file of a listing. parse_ls_line sets both flags from the first letter of the mode, so they
// are never both true there: a link to a directory has is_dir false and sorts among the files.
struct DirEntry {
    std::string name;
    bool is_dir = false;
    bool is_symlink = false;
    // From a listing, 0 may also mean that the size column was not a plain number.
    uint64_t size = 0;
    std::string permissions;
    std::string owner;
    std::string group;
    // Text as `ls` printed it, either "2024-01-15 10:30" or "Jan 15 10:30", so it cannot be
    // compared as a time.
    std::string modified;
    // Set only for a link whose line holds " -> "; otherwise absent.
    std::optional<std::string> symlink_target;

    bool operator==(const DirEntry&) const = default;
};

struct DirectoryListing {
    std::string resolved_path;
    std::vector<DirEntry> entries;

    bool operator==(const DirectoryListing&) const = default;
};

struct FileContent {
    // As an array of numbers, the bytes 72 and 105 appear as [72,105], so the JSON text is longer
    // than the data.
    std::vector<uint8_t> data;  // written as an array of byte values
    uint64_t size = 0;
    std::string mime_type;
    bool is_text = false;

    bool operator==(const FileContent&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct Enum<model::SessionKind> {
    static constexpr std::string_view name = "SessionKind";
    // Lower-case texts here, whereas BindPolicy below uses the enumerators' own spelling. The
    // order follows the enumerators.
    static constexpr std::array<std::string_view, 2> names = {"ssh", "local"};
};

template <>
struct TaggedEnum<model::SessionState> {
    using T = model::SessionState;
    static constexpr std::string_view name = "SessionState";
    // Listed in the order of Kind. The `unit` variants have no payload and appear as a bare string
    // such as "Running"; only Failed is bound to the message.
    static constexpr auto variants = std::make_tuple(
        unit("Created"), unit("Connecting"), unit("Authenticating"), unit("Running"),
        unit("Disconnected"), newtype("Failed", &T::message), unit("Closed"));
};

template <>
struct Record<model::SessionInfo> {
    using T = model::SessionInfo;
    static constexpr std::string_view name = "SessionInfo";
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("kind", &T::kind), field("host", &T::host),
        field("port", &T::port), field("username", &T::username), field("status", &T::status));
};

template <>
struct TaggedEnum<model::ForwardStatus> {
    using T = model::ForwardStatus;
    static constexpr std::string_view name = "ForwardStatus";
    // Same scheme as SessionState: a message left over in a status of another kind is not part of
    // its variant.
    static constexpr auto variants =
        std::make_tuple(unit("Requested"), unit("BindingLocalPort"), unit("Active"),
                        newtype("Error", &T::message), unit("Closed"));
};

template <>
struct Enum<model::BindPolicy> {
    static constexpr std::string_view name = "BindPolicy";
    // Order matches the enumerators, so a policy inserted in the middle needs its text at the same
    // place.
    static constexpr std::array<std::string_view, 3> names = {"Exact", "FallbackNext",
                                                              "RandomEphemeral"};
};

template <>
struct Record<model::PortForward> {
    using T = model::PortForward;
    static constexpr std::string_view name = "PortForward";
    // The embedded status takes the form given by its own specialisation, so "status" is either a
    // string or an object with the key "Error".
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("session_id", &T::session_id),
        field("local_host", &T::local_host), field("local_port", &T::local_port),
        field("remote_host", &T::remote_host), field("remote_port", &T::remote_port),
        field("status", &T::status), field("policy", &T::policy), field("label", &T::label),
        field("suggested_url", &T::suggested_url));
};

template <>
struct Record<model::DirEntry> {
    using T = model::DirEntry;
    static constexpr std::string_view name = "DirEntry";
    static constexpr auto members = std::make_tuple(
        field("name", &T::name), field("is_dir", &T::is_dir), field("is_symlink", &T::is_symlink),
        field("size", &T::size), field("permissions", &T::permissions), field("owner", &T::owner),
        field("group", &T::group), field("modified", &T::modified),
        field("symlink_target", &T::symlink_target));
};

template <>
struct Record<model::DirectoryListing> {
    using T = model::DirectoryListing;
    static constexpr std::string_view name = "DirectoryListing";
    static constexpr auto members =
        std::make_tuple(field("resolved_path", &T::resolved_path), field("entries", &T::entries));
};

template <>
struct Record<model::FileContent> {
    using T = model::FileContent;
    static constexpr std::string_view name = "FileContent";
    static constexpr auto members =
        std::make_tuple(field("data", &T::data), field("size", &T::size),
                        field("mime_type", &T::mime_type), field("is_text", &T::is_text));
};

}  // namespace nuvrel_core::json
