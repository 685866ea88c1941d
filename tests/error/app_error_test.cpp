/*
 * Pins the exact strings AppError::to_string gives: a fixed prefix for the kind and then the
 * message unchanged, or for I/O errors the system's own text with the error number. The first test
 * walks a table of factory calls, the second builds errors from an errno value and from a
 * std::error_code.
 */
#include "error/app_error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace murmo {
namespace {

TEST(AppErrorTest, DisplayTextsOfEveryVariant) {
    // An empty message still leaves the prefix with its colon and trailing space, as in "Config
    // error: ".
    const std::pair<AppError, std::string> cases[] = {
        {AppError::audio("x"), "Audio error: x"},
        {AppError::vad("x"), "VAD error: x"},
        {AppError::stt("Unknown model: Whisper-Medium"), "STT error: Unknown model: Whisper-Medium"},
        {AppError::polish("x"), "Polish error: x"},
        {AppError::injection("x"), "Injection error: x"},
        {AppError::config(""), "Config error: "},
        {AppError::config("自定义配置下请填写 API 地址和 API Key"), "Config error: 自定义配置下请填写 API 地址和 API Key"},
        {AppError::hotkey("x"), "Hotkey error: x"},
        {AppError::session("x"), "Session error: x"},
        {AppError::feishu("x"), "Feishu error: x"},
        {AppError::auth("x"), "Auth error: x"},
        {AppError::serialization("expected value at line 1 column 1"), "Serialization error: expected value at line 1 column 1"},
        {AppError::http("timed out"), "HTTP error: timed out"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text);
    }
}

TEST(AppErrorTest, IoErrorShowsTheSystemTextAndCode) {
    EXPECT_EQ(AppError::io_errno(ENOENT).to_string(), "IO error: No such file or directory (os error 2)");
    // The errc value converts to a generic-category code that holds the errno number, 13 here.
    EXPECT_EQ(AppError::io(std::make_error_code(std::errc::permission_denied)).to_string(),
              "IO error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace murmo
