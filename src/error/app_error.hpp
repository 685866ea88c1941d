#pragma once
// The one error type of the program's own operations. Its display text is what the
// front end receives when a command fails.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace murmo {

enum class ErrorKind {
    Audio,
    Vad,
    Stt,
    Polish,
    Injection,
    Config,
    Hotkey,
    Session,
    Feishu,
    Auth,
    Io,
    Serialization,
    Http,
};

class AppError {
public:
    AppError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static AppError audio(std::string m) { return {ErrorKind::Audio, std::move(m)}; }
    static AppError vad(std::string m) { return {ErrorKind::Vad, std::move(m)}; }
    static AppError stt(std::string m) { return {ErrorKind::Stt, std::move(m)}; }
    static AppError polish(std::string m) { return {ErrorKind::Polish, std::move(m)}; }
    static AppError injection(std::string m) { return {ErrorKind::Injection, std::move(m)}; }
    static AppError config(std::string m) { return {ErrorKind::Config, std::move(m)}; }
    static AppError hotkey(std::string m) { return {ErrorKind::Hotkey, std::move(m)}; }
    static AppError session(std::string m) { return {ErrorKind::Session, std::move(m)}; }
    static AppError feishu(std::string m) { return {ErrorKind::Feishu, std::move(m)}; }
    static AppError auth(std::string m) { return {ErrorKind::Auth, std::move(m)}; }

    // Wrappers of lower-layer errors carry that error's own display text.
    static AppError io(const std::error_code& ec);
    static AppError io_errno(int errno_value);
    static AppError io_text(std::string display) { return {ErrorKind::Io, std::move(display)}; }
    static AppError serialization(std::string display) { return {ErrorKind::Serialization, std::move(display)}; }
    static AppError http(std::string display) { return {ErrorKind::Http, std::move(display)}; }

    ErrorKind kind() const { return kind_; }
    // The carried text (variants with a message) or the wrapped error's display text.
    const std::string& detail() const { return detail_; }
    // "Config error: …", "IO error: …" and so on.
    std::string to_string() const;

    bool operator==(const AppError&) const = default;

private:
    ErrorKind kind_;
    std::string detail_;
};

std::string_view display_prefix(ErrorKind kind);

// The text of an operating-system error as the I/O wrapper shows it:
// "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

template <class T>
using Result = std::expected<T, AppError>;

using VoidResult = Result<void>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

}  // namespace murmo
