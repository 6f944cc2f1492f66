// The session transport of a local shell. What it hands on (file work on this computer,
// forwards) is done by the handlers of LocalSessionWork, built once at start-up; transfers and
// remote access it refuses, with the texts below.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "session/command_answers.hpp"
#include "session/command_handlers.hpp"
#include "session/local_pty.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::session {

inline constexpr std::string_view kLocalUploadRefusal =
    "로컬 세션은 파일 업로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";
inline constexpr std::string_view kLocalDownloadRefusal =
    "로컬 세션은 파일 다운로드를 지원하지 않습니다 (로컬 파일시스템을 직접 사용하세요)";
// There is no other side to carry a file to, nor a server to reach the relay from.
inline constexpr std::string_view kLocalRemoteAccessRefusal =
    "로컬 세션에는 원격 접근을 설정할 수 없습니다";

struct LocalAnswers {
    static constexpr Answer answer(For<command::UploadData>) {
        return refused(kLocalUploadRefusal);
    }
    static constexpr Answer answer(For<command::UploadFile>) {
        return refused(kLocalUploadRefusal);
    }
    static constexpr Answer answer(For<command::DownloadFile>) {
        return refused(kLocalDownloadRefusal);
    }
    static constexpr Answer answer(For<command::StartForward>) { return carried(); }
    static constexpr Answer answer(For<command::ReverseForward>) {
        return refused(kLocalRemoteAccessRefusal);
    }
    static constexpr Answer answer(For<command::CancelReverseForward>) {
        return refused(kLocalRemoteAccessRefusal);
    }
    static constexpr Answer answer(For<command::ListDirectory>) { return carried(); }
    static constexpr Answer answer(For<command::ReadFile>) { return carried(); }
    static constexpr Answer answer(For<command::WriteFile>) { return carried(); }
};

// The work local sessions hand on, shared by all of them.
struct LocalSessionWork {
    CommandHandlers<LocalAnswers> commands;
};

class LocalTransport final : public SessionTransport {
public:
    LocalTransport(LocalPty pty, std::shared_ptr<const LocalSessionWork> work);
    ~LocalTransport() override;

    void watch(std::shared_ptr<runtime::Notify> notify) override;
    bool event_ready() override;
    runtime::Task<TransportEvent> next_event() override;
    runtime::Task<TransportResult> write(Bytes data) override;
    runtime::Task<json::Result<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> data, std::shared_ptr<runtime::Notify> wake) override;
    runtime::Task<TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;
    runtime::Task<void> carry_out(SessionCommand& command, ActorContext context) override;
    runtime::Task<void> take_forward_connection(ForwardConnection& connection,
                                                ActorContext context) override;

    LocalPty& pty() { return pty_; }

private:
    struct WritableWait;

    LocalPty pty_;
    std::shared_ptr<const LocalSessionWork> work_;
    std::unique_ptr<WritableWait> writable_;  // made on the first full terminal
};

}  // namespace nuvrel_core::session
