// The error of the SSH layer. Its display text is what the page shows for an SSH failure.
#pragma once

#include <cstdint>
#include <string>

namespace nuvrel_core::ssh {

class SshError {
public:
    enum class Kind {
        Protocol,
        AuthFailed,
        KeyAuthFailed,
        KeyLoad,
        ChannelClosed,
        Timeout,
        ConnectFailed,
        RemoteCommand,
        HostKeyMismatch,
        CommandTimeout,
        SingleChannel,
        KnownHostsUnreadable,
        AuthCancelled,
        NotOurCommand,
        LinkDead,
    };

    static SshError protocol(std::string library_error) {
        return SshError(Kind::Protocol, std::move(library_error));
    }
    static SshError auth_failed() { return SshError(Kind::AuthFailed, {}); }
    // The user cancelled, or did not answer, a question the server asked after the password.
    static SshError auth_cancelled() { return SshError(Kind::AuthCancelled, {}); }
    static SshError key_auth_failed(std::string message) {
        return SshError(Kind::KeyAuthFailed, std::move(message));
    }
    static SshError key_load(std::string message) {
        return SshError(Kind::KeyLoad, std::move(message));
    }
    static SshError channel_closed() { return SshError(Kind::ChannelClosed, {}); }
    static SshError timeout() { return SshError(Kind::Timeout, {}); }
    static SshError connect_failed(std::string message) {
        return SshError(Kind::ConnectFailed, std::move(message));
    }
    static SshError remote_command(std::uint32_t exit_code, std::string output) {
        SshError e(Kind::RemoteCommand, std::move(output));
        e.exit_code_ = exit_code;
        return e;
    }
    // The server answered a check of the link with nothing for `seconds`: the connection is lost.
    static SshError link_dead(std::uint32_t seconds) {
        SshError e(Kind::LinkDead, {});
        e.seconds_ = seconds;
        return e;
    }
    // A remote command that answered nothing for `seconds` and was given up.
    static SshError command_timeout(std::uint32_t seconds) {
        SshError e(Kind::CommandTimeout, {});
        e.seconds_ = seconds;
        return e;
    }
    // The server takes no channel besides the shell's: no exec work is possible on it.
    static SshError single_channel() { return SshError(Kind::SingleChannel, {}); }
    // known_hosts.json, or an entry of it that could be the host's, cannot be read: `problem`
    // names the file and what is wrong there.
    static SshError known_hosts_unreadable(std::string problem) {
        return SshError(Kind::KnownHostsUnreadable, std::move(problem));
    }
    // The server ran a command of its own instead of the one sent (ForceCommand): what it
    // printed lacks the command's marker.
    static SshError not_our_command() { return SshError(Kind::NotOurCommand, {}); }
    static SshError host_key_mismatch(std::string host, std::uint16_t port, std::string stored,
                                      std::string received);

    Kind kind() const { return kind_; }
    // The carried text: the library error, the message, or the command's output.
    const std::string& message() const { return message_; }
    std::uint32_t exit_code() const { return exit_code_; }

    std::string display() const;

private:
    SshError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::uint32_t exit_code_ = 0;
    std::uint32_t seconds_ = 0;  // CommandTimeout
    // HostKeyMismatch
    std::string host_;
    std::uint16_t port_ = 0;
    std::string stored_;
    std::string received_;
};

}  // namespace nuvrel_core::ssh
