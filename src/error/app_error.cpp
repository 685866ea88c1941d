/*
 * Builds the display texts of errors: a prefix chosen by kind followed by the stored detail, with
 * operating-system errors first turned into text and number.
 */
#include "error/app_error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace murmo {

std::string_view display_prefix(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Audio: return "Audio error: ";
        case ErrorKind::Vad: return "VAD error: ";
        case ErrorKind::Stt: return "STT error: ";
        case ErrorKind::Polish: return "Polish error: ";
        case ErrorKind::Injection: return "Injection error: ";
        case ErrorKind::Config: return "Config error: ";
        case ErrorKind::Hotkey: return "Hotkey error: ";
        case ErrorKind::Session: return "Session error: ";
        case ErrorKind::Feishu: return "Feishu error: ";
        case ErrorKind::Auth: return "Auth error: ";
        case ErrorKind::Io: return "IO error: ";
        case ErrorKind::Serialization: return "Serialization error: ";
        case ErrorKind::Http: return "HTTP error: ";
    }
    // Reached only by a value outside the enumerators; the error then shows its bare detail.
    return "";
}

std::string AppError::to_string() const {
    std::string text(display_prefix(kind_));
    text += detail_;
    return text;
}

std::string os_error_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(errno_value, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, errno_value);
}

AppError AppError::io(const std::error_code& ec) {
    // Codes of these two categories hold errno values, so they get the "(os error N)" form. Other
    // categories number their errors differently, so only their message is used.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return io_errno(ec.value());
    }
    return io_text(ec.message());
}

AppError AppError::io_errno(int errno_value) { return {ErrorKind::Io, os_error_text(errno_value)}; }

}  // namespace murmo
