#pragma once
// The settings file: <app data dir>/config.json. The two credentials of the user's own
// services never reach the file; their values live in the keychain.

#include <filesystem>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"

namespace murmo::config::store {

inline constexpr const char* kConfigFileName = "config.json";

// The document of the file, or the default document when there is none. A read failure is
// AppError::Io with the system's text. A file that cannot be used is first copied aside
// (config.json.corrupt-<UTC time>, once per distinct content), so the save that follows
// cannot cost the user their history and dictionary; one that cannot be read at all, or
// whose copy fails, is never replaced: every save fails instead, saying why and what to do.
Result<AppConfig> load_config(const std::filesystem::path& app_data_dir);

// Writes the file with write_config_file. Kept under its own name for the callers that save
// the live document as it stands (the dictation's counts, the hotkey repair): such a save
// changes no credential, so it never calls the keychain and never waits for it.
VoidResult save_config(const std::filesystem::path& app_data_dir, const AppConfig& config);

// Writes the document (credentials emptied, see credentials_at_rest) to a temporary file
// beside config.json, syncs it and renames it over the old one; never waits for the keychain.
// A config.json that is a symbolic link stays one: the file it leads to is written, beside
// itself. A missing data folder is made for the user alone.
VoidResult write_config_file(const std::filesystem::path& app_data_dir, const AppConfig& config);

}  // namespace murmo::config::store
