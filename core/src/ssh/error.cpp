/*
 * Turns each kind of SSH error into the Korean sentence shown for it, and builds the host-key
 * error, the one kind with four values of its own. The text depends on kind_ alone, and a case
 * reads just the fields its factory filled, as the others still hold their defaults.
 */
#include "ssh/error.hpp"

#include <fmt/format.h>

#include "posix/errno_text.hpp"

namespace nuvrel_core::ssh {

SshError SshError::host_key_mismatch(std::string host, std::uint16_t port, std::string stored,
                                     std::string received) {
    // message() stays empty for this kind: the four values have no accessors and come out through
    // display().
    SshError e(Kind::HostKeyMismatch, {});
    e.host_ = std::move(host);
    e.port_ = port;
    e.stored_ = std::move(stored);
    e.received_ = std::move(received);
    return e;
}

std::string SshError::display() const {
    switch (kind_) {
        case Kind::Protocol:
            // Only this kind's text passes through with_korean_system_text; other kinds insert
            // message_ as given.
            return fmt::format("SSH 프로토콜 오류: {}", posix::with_korean_system_text(message_));
        case Kind::AuthFailed:
            return "인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다";
        case Kind::KeyAuthFailed:
            return fmt::format("키 파일 인증 실패: {}", message_);
        case Kind::KeyLoad:
            return fmt::format("키 파일 로드 오류: {}", message_);
        case Kind::ChannelClosed:
            return "SSH 채널이 예기치 않게 종료되었습니다";
        case Kind::Timeout:
            return "연결 시간 초과: 서버가 응답하지 않습니다";
        case Kind::ConnectFailed:
            return fmt::format("서버에 연결할 수 없습니다: {}", message_);
        case Kind::RemoteCommand:
            // remote_command(2, "denied") ends in "(종료 코드 2): denied".
            return fmt::format("원격 명령 실행 실패 (종료 코드 {}): {}", exit_code_, message_);
        case Kind::HostKeyMismatch:
            return fmt::format(
                "호스트 키 불일치 ({}:{}) — 저장된 지문 [{}]과 서버 지문 [{}]이 다릅니다. MITM "
                "공격 가능성!",
                host_, port_, stored_, received_);
        case Kind::CommandTimeout:
            return fmt::format("원격 명령 시간 초과: {}초 동안 응답이 없어 중단했습니다", seconds_);
        case Kind::SingleChannel:
            return "이 서버는 연결당 채널을 하나만 허용합니다: 파일 작업을 사용할 수 없습니다";
        case Kind::AuthCancelled:
            return "인증 취소: 서버의 추가 질문에 답하지 않아 로그인하지 않았습니다";
        case Kind::KnownHostsUnreadable:
            return fmt::format("known_hosts.json을 읽을 수 없습니다: {}", message_);
        case Kind::LinkDead:
            // ExecTask also hands this sentence to Driver::mark_dead, so exec tasks abandoned with
            // it report it inside a Protocol error.
            return fmt::format("연결 끊김: 서버가 {}초 동안 연결 확인에 답하지 않았습니다",
                               seconds_);
        case Kind::NotOurCommand:
            return "서버가 프로그램의 명령을 실행하지 않았습니다 (ForceCommand 등)";
    }
    // Every Kind has a case above; without a default, compilers can warn when a new one lacks its
    // text.
    return {};
}

}  // namespace nuvrel_core::ssh
