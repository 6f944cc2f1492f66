// What the page asks for when it opens a session. Read from command arguments
// only. AuthMethod carries the typed secret: never log or store it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/schema.hpp"
#include "model/local_profile.hpp"

namespace nuvrel_core::model {

// Carries what is needed to open a remote or a local session, and how that is read from JSON. A
// remote request embeds an AuthMethod, whose kind says which of its strings count; the local
// request has no such part. The json specialisations at the end map both requests by key and the
// AuthMethod by its "type" text.
struct AuthMethod {
    enum class Kind : uint8_t { Password, KeyFile };
    Kind kind = Kind::Password;
    std::string password;                   // Password
    std::string path;                       // KeyFile: private key file
    std::optional<std::string> passphrase;  // KeyFile

    static AuthMethod with_password(std::string pw) {
        AuthMethod a;
        // kind is left alone because it already starts as Password; changing that default would
        // break this factory.
        a.password = std::move(pw);
        return a;
    }
    // Without a second argument the passphrase is absent, which is distinct from an empty one.
    static AuthMethod key_file(std::string p, std::optional<std::string> pass = std::nullopt) {
        AuthMethod a;
        a.kind = Kind::KeyFile;
        a.path = std::move(p);
        a.passphrase = std::move(pass);
        return a;
    }
    bool operator==(const AuthMethod&) const = default;
};

struct CreateSessionRequest {
    std::string host;
    uint16_t port = 0;
    std::string username;
    AuthMethod auth;
    // An 80 by 24 terminal is the starting value, and both fields are marked `defaulted` in the
    // Record below.
    uint32_t cols = 80;
    uint32_t rows = 24;
    std::optional<std::string> gateway_id;

    bool operator==(const CreateSessionRequest&) const = default;
};

struct CreateLocalSessionRequest {
    // Unlike in the remote request, the size starts at 0 and its fields carry no `defaulted` mark.
    uint16_t cols = 0;
    uint16_t rows = 0;
    std::optional<std::string> shell_path;
    std::optional<std::string> working_dir;
    EnvMap env_overrides;

    bool operator==(const CreateLocalSessionRequest&) const = default;
};

}  // namespace nuvrel_core::model

namespace nuvrel_core::json {

template <>
struct InternalEnum<model::AuthMethod> {
    using T = model::AuthMethod;
    static constexpr std::string_view name = "AuthMethod";
    static constexpr std::string_view tag = "type";
    // Each variant lists only the members that belong to it, as in
    // {"type":"key_file","path":"...","passphrase":"..."}. A new Kind needs a variant here too.
    static constexpr auto variants = std::make_tuple(
        struct_variant("password", "AuthMethod::Password", field("password", &T::password)),
        struct_variant("key_file", "AuthMethod::KeyFile", field("path", &T::path),
                       field("passphrase", &T::passphrase)));
};

template <>
struct Record<model::CreateSessionRequest> {
    using T = model::CreateSessionRequest;
    static constexpr std::string_view name = "CreateSessionRequest";
    static constexpr auto members = std::make_tuple(
        field("host", &T::host), field("port", &T::port), field("username", &T::username),
        field("auth", &T::auth), field("cols", &T::cols, defaulted),
        field("rows", &T::rows, defaulted), field("gateway_id", &T::gateway_id, defaulted));
};

template <>
struct Record<model::CreateLocalSessionRequest> {
    using T = model::CreateLocalSessionRequest;
    static constexpr std::string_view name = "CreateLocalSessionRequest";
    static constexpr auto members =
        std::make_tuple(field("cols", &T::cols), field("rows", &T::rows),
                        field("shell_path", &T::shell_path), field("working_dir", &T::working_dir),
                        field("env_overrides", &T::env_overrides, defaulted));
};

}  // namespace nuvrel_core::json
