#pragma once
// Notices at start-up that the executable was replaced by a different build and then,
// once, resets the privacy grants the system recorded for the application. The identity
// last seen is kept in "install_identity.txt" in the application data folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install_identity/identity_tools.hpp"

namespace murmo::install_identity {

inline constexpr const char* kIdentityFileName = "install_identity.txt";

// Never fails: every problem is logged and start-up goes on.
void reconcile(const std::filesystem::path& app_data_dir, std::string_view identifier, IdentityTools& tools);
// The same on this system's tools.
void reconcile(const std::filesystem::path& app_data_dir, std::string_view identifier);

// Resets the grants for the identifier and logs how it went.
void reset_tcc_for_bundle(std::string_view identifier, IdentityTools& tools);

// The stored identity with surrounding white space removed; nullopt when the file is
// missing, unreadable or blank.
std::optional<std::string> read_stored_identity(const std::filesystem::path& file);

// Replaces the file's content with the text (no line ending) through a temporary file in
// the same folder, flushed and renamed over it, so a crash leaves the old or the new
// content and never a torn one. The error is the system's text.
std::expected<void, std::string> write_identity_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace murmo::install_identity
