#pragma once
// The application data directory as the Feishu integration and the terminal see it: set
// once by start-up, never changed afterwards.

#include <filesystem>
#include <optional>

namespace murmo::feishu::cli {

// Stores the directory unless one is already set.
void set_app_data_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> app_data_dir();

}  // namespace murmo::feishu::cli
