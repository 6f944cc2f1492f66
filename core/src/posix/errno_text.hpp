#pragma once
// The user reads system errors in Korean: one table of the errors a user meets (files, disks,
// sockets, processes), the error number kept after the text so it can still be looked up.
// Errors outside the table keep the C library's text.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::posix {

struct ErrnoText {
    int number;
    std::string_view korean;
};

inline constexpr ErrnoText kErrnoTexts[] = {
    {EPERM, "허용되지 않은 작업입니다"},
    {ENOENT, "파일이나 폴더가 없습니다"},
    {ESRCH, "그런 프로세스가 없습니다"},
    {EINTR, "시스템 호출이 중단되었습니다"},
    {EIO, "입출력 오류가 났습니다"},
    {ENXIO, "그런 장치나 주소가 없습니다"},
    {E2BIG, "인자 목록이 너무 깁니다"},
    {ENOEXEC, "실행할 수 있는 형식이 아닙니다"},
    {EBADF, "잘못된 파일 디스크립터입니다"},
    {ECHILD, "자식 프로세스가 없습니다"},
    {EAGAIN, "자원을 잠시 쓸 수 없습니다"},
    {ENOMEM, "메모리가 부족합니다"},
    {EACCES, "권한이 없습니다"},
    {EBUSY, "장치나 자원이 사용 중입니다"},
    {EEXIST, "파일이 이미 있습니다"},
    {EXDEV, "다른 파일 시스템 사이의 링크입니다"},
    {ENODEV, "그런 장치가 없습니다"},
    {ENOTDIR, "폴더가 아닙니다"},
    {EISDIR, "폴더입니다"},
    {EINVAL, "잘못된 인자입니다"},
    {ENFILE, "시스템에 열린 파일이 너무 많습니다"},
    {EMFILE, "열린 파일이 너무 많습니다"},
    {ETXTBSY, "실행 중인 파일입니다"},
    {EFBIG, "파일이 너무 큽니다"},
    {ENOSPC, "디스크에 남은 공간이 없습니다"},
    {ESPIPE, "탐색할 수 없는 파일입니다"},
    {EROFS, "읽기 전용 파일 시스템입니다"},
    {EMLINK, "링크가 너무 많습니다"},
    {EPIPE, "파이프가 끊겼습니다"},
    {ENAMETOOLONG, "파일 이름이 너무 깁니다"},
    {ENOSYS, "지원하지 않는 기능입니다"},
    {ENOTEMPTY, "폴더가 비어 있지 않습니다"},
    {ELOOP, "심볼릭 링크가 너무 많이 이어집니다"},
    {EDQUOT, "디스크 할당량을 넘었습니다"},
    {ENOTSUP, "지원하지 않는 작업입니다"},
    {EADDRINUSE, "주소가 이미 사용 중입니다"},
    {EADDRNOTAVAIL, "쓸 수 없는 주소입니다"},
    {ENETDOWN, "네트워크가 꺼져 있습니다"},
    {ENETUNREACH, "네트워크에 닿을 수 없습니다"},
    {ECONNABORTED, "연결이 중단되었습니다"},
    {ECONNRESET, "상대가 연결을 끊었습니다"},
    {ENOBUFS, "버퍼 공간이 부족합니다"},
    {ENOTCONN, "연결되어 있지 않습니다"},
    {ETIMEDOUT, "연결 시간이 초과되었습니다"},
    {ECONNREFUSED, "연결이 거부되었습니다"},
    {EHOSTDOWN, "호스트가 꺼져 있습니다"},
    {EHOSTUNREACH, "호스트에 닿을 수 없습니다"},
    {ECANCELED, "작업이 취소되었습니다"},
};

// The table's text for the error, or none for one outside it.
inline std::optional<std::string_view> korean_errno_text(int err) {
    for (const auto& entry : kErrnoTexts) {
        if (entry.number == err) return entry.korean;
    }
    return std::nullopt;
}

// The C library's own text (glibc's strerror_r returns it without copying when it is static).
inline std::string c_errno_text(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

// "{text} (os error {n})": the Korean text when the table has one, otherwise the C library's.
inline std::string errno_text(int err) {
    auto korean = korean_errno_text(err);
    std::string text = korean ? std::string(*korean) : c_errno_text(err);
    text += " (os error ";
    text += std::to_string(err);
    text += ')';
    return text;
}

// A std:: or Boost error code: system errors through the table, others (a resolver's, a
// library's own) with their own message.
template <class ErrorCode>
std::string error_code_text(const ErrorCode& ec) {
    const std::string_view category = ec.category().name();
    if (category == "system" || category == "generic") return errno_text(ec.value());
    return ec.message();
}

// A library's sentence that ends in a system error's text ("Could not connect: No such file or
// directory"): the table's text first, the library's sentence after it in brackets. A sentence
// without one comes back as it is.
inline std::string with_korean_system_text(std::string_view library_text) {
    for (const auto& entry : kErrnoTexts) {
        const std::string system = c_errno_text(entry.number);
        if (library_text.ends_with(system)) {
            std::string text(entry.korean);
            text += " (";
            text += library_text;
            text += ')';
            return text;
        }
    }
    return std::string(library_text);
}

}  // namespace nuvrel_core::posix
