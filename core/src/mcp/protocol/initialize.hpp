// The initialize handshake: what each side says about itself and what it can do.
//
// InitializeParams goes out as the `params` of "initialize" (a JSON value, so its
// members come out key-sorted); InitializeResult is read from the `result`.
// ServerInfo and ServerCapabilities are also written straight to text for the
// page's server views, in declaration order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/schema.hpp"

namespace nuvrel_core::mcp {

// Both members are strings, so a positional initializer with the two swapped still compiles and
// sends them the wrong way round.
struct ClientInfo {
    std::string name;
    std::string version;
    bool operator==(const ClientInfo&) const = default;
};

// Client side of roots: the flag says whether the client will announce changes to its root list.
// False still offers roots, since the offer itself is the presence of this struct in
// ClientCapabilities.
struct RootsCapability {
    bool list_changed = false;
    bool operator==(const RootsCapability&) const = default;
};

// With no members, two values are equal in every case, so comparing the optionals that hold this
// type comes down to whether both are present or both absent.
struct SamplingCapability {
    bool operator==(const SamplingCapability&) const = default;
};

// An empty optional means the capability is not offered, which differs from a present one whose
// flags are false.
struct ClientCapabilities {
    std::optional<RootsCapability> roots;
    std::optional<SamplingCapability> sampling;
    bool operator==(const ClientCapabilities&) const = default;
};

struct InitializeParams {
    // The version the client proposes; the server's answer in InitializeResult may name another.
    std::string protocol_version;
    ClientCapabilities capabilities;
    ClientInfo client_info;
    bool operator==(const InitializeParams&) const = default;
};

struct ServerInfo {
    std::string name;
    std::string version;
    bool operator==(const ServerInfo&) const = default;
};

// The flag concerns only change notifications; a server with tools but a false flag can still be
// asked for its list.
struct ToolsCapability {
    bool list_changed = false;
    bool operator==(const ToolsCapability&) const = default;
};

struct PromptsCapability {
    bool list_changed = false;
    bool operator==(const PromptsCapability&) const = default;
};

// The two flags are independent: subscribe covers updates to single resources, list_changed the
// set of resources as a whole.
struct ResourcesCapability {
    bool subscribe = false;
    bool list_changed = false;
    bool operator==(const ResourcesCapability&) const = default;
};

struct LoggingCapability {
    bool operator==(const LoggingCapability&) const = default;
};

// Test the optional, not the flags inside it, to learn what a server supports: tools holding
// list_changed = false is an advertised capability, while an empty optional is none.
struct ServerCapabilities {
    std::optional<ToolsCapability> tools;
    std::optional<ResourcesCapability> resources;
    std::optional<PromptsCapability> prompts;
    std::optional<LoggingCapability> logging;
    bool operator==(const ServerCapabilities&) const = default;
};

struct InitializeResult {
    // The server's choice of version, and so the one that counts for the messages after the
    // handshake.
    std::string protocol_version;
    ServerCapabilities capabilities;
    ServerInfo server_info;
    // Free text from the server. The optional keeps an absent text apart from an empty one.
    std::optional<std::string> instructions;
    bool operator==(const InitializeResult&) const = default;
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

template <>
struct Record<mcp::ClientInfo> {
    using T = mcp::ClientInfo;
    static constexpr std::string_view name = "ClientInfo";
    // Each entry ties a JSON key to a member pointer, so renaming a C++ member leaves the wire
    // format alone, while changing the quoted key breaks it.
    static constexpr auto members =
        std::make_tuple(field("name", &T::name), field("version", &T::version));
};

template <>
struct Record<mcp::RootsCapability> {
    using T = mcp::RootsCapability;
    static constexpr std::string_view name = "RootsCapability";
    // Unlike the server's listChanged flags below, this one carries no defaulted marker.
    static constexpr auto members = std::make_tuple(field("listChanged", &T::list_changed));
};

template <>
struct Record<mcp::SamplingCapability> {
    static constexpr std::string_view name = "SamplingCapability";
    // An empty tuple still describes an object, so an offered sampling capability goes out as
    // "sampling": {}.
    static constexpr auto members = std::make_tuple();
};

template <>
struct Record<mcp::ClientCapabilities> {
    using T = mcp::ClientCapabilities;
    static constexpr std::string_view name = "ClientCapabilities";
    // An unset capability must leave its key out, because presence is the offer. With only roots
    // set the object is {"roots":{"listChanged":false}}.
    static constexpr auto members = std::make_tuple(field("roots", &T::roots, skip_if_none),
                                                    field("sampling", &T::sampling, skip_if_none));
};

template <>
struct Record<mcp::InitializeParams> {
    using T = mcp::InitializeParams;
    static constexpr std::string_view name = "InitializeParams";
    // The keys are camelCase as the protocol spells them, while the members are snake_case; the
    // pairing exists only here.
    static constexpr auto members = std::make_tuple(field("protocolVersion", &T::protocol_version),
                                                    field("capabilities", &T::capabilities),
                                                    field("clientInfo", &T::client_info));
};

template <>
struct Record<mcp::ServerInfo> {
    using T = mcp::ServerInfo;
    static constexpr std::string_view name = "ServerInfo";
    static constexpr auto members =
        std::make_tuple(field("name", &T::name), field("version", &T::version));
};

template <>
struct Record<mcp::ToolsCapability> {
    using T = mcp::ToolsCapability;
    static constexpr std::string_view name = "ToolsCapability";
    // The protocol lets a server leave the flag out, so "tools": {} has to read as an advertised
    // capability with list_changed false rather than fail the handshake.
    static constexpr auto members =
        std::make_tuple(field("listChanged", &T::list_changed, defaulted));
};

template <>
struct Record<mcp::PromptsCapability> {
    using T = mcp::PromptsCapability;
    static constexpr std::string_view name = "PromptsCapability";
    static constexpr auto members =
        std::make_tuple(field("listChanged", &T::list_changed, defaulted));
};

template <>
struct Record<mcp::ResourcesCapability> {
    using T = mcp::ResourcesCapability;
    static constexpr std::string_view name = "ResourcesCapability";
    // Each flag defaults on its own: {"subscribe":true} gives subscribe true and list_changed
    // false.
    static constexpr auto members =
        std::make_tuple(field("subscribe", &T::subscribe, defaulted),
                        field("listChanged", &T::list_changed, defaulted));
};

template <>
struct Record<mcp::LoggingCapability> {
    static constexpr std::string_view name = "LoggingCapability";
    static constexpr auto members = std::make_tuple();
};

template <>
struct Record<mcp::ServerCapabilities> {
    using T = mcp::ServerCapabilities;
    static constexpr std::string_view name = "ServerCapabilities";
    // Tuple order sets the key order when this is written straight to text, so keep it in step
    // with the struct.
    static constexpr auto members = std::make_tuple(
        field("tools", &T::tools, skip_if_none), field("resources", &T::resources, skip_if_none),
        field("prompts", &T::prompts, skip_if_none), field("logging", &T::logging, skip_if_none));
};

template <>
struct Record<mcp::InitializeResult> {
    using T = mcp::InitializeResult;
    static constexpr std::string_view name = "InitializeResult";
    // Only instructions is marked as skippable; the other three are plain members that the
    // handshake result is expected to carry.
    static constexpr auto members = std::make_tuple(
        field("protocolVersion", &T::protocol_version), field("capabilities", &T::capabilities),
        field("serverInfo", &T::server_info),
        field("instructions", &T::instructions, skip_if_none));
};

}  // namespace nuvrel_core::json
