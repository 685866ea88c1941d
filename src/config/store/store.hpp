#pragma once
// The settings file: <app data dir>/config.json. The two credentials of the user's own
// services never reach the file; their values live in the keychain.

#include <filesystem>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"

namespace murmo::config::store {

inline constexpr const char* kConfigFileName = "config.json";

// The document of the file, or the default document when there is none. A file that
// exists but cannot be read is first copied aside (config.json.corrupt-<UTC time>), so the
// save that follows cannot cost the user their history and dictionary.
Result<AppConfig> load_config(const std::filesystem::path& app_data_dir);

// Keeps the credentials in the keychain (a refusal is logged; the caller holds the
// settings lock, so an update that changes a credential goes through CredentialUpdate
// instead) and writes the file with write_config_file.
VoidResult save_config(const std::filesystem::path& app_data_dir, const AppConfig& config);

// Writes the document (credentials emptied) to a temporary file beside config.json, syncs
// it and renames it over the old one; never touches the keychain. A missing data folder is
// made for the user alone.
VoidResult write_config_file(const std::filesystem::path& app_data_dir, const AppConfig& config);

}  // namespace murmo::config::store
