#pragma once

#include <filesystem>
#include <optional>

namespace murmo::base {

// The per-user application data folder: $XDG_DATA_HOME/<identifier>, by default
// ~/.local/share/<identifier>; nullopt when neither variable nor a home folder is known.
std::optional<std::filesystem::path> app_data_dir();

// Points the data folder elsewhere (the harness's --data-dir, tests).
void set_app_data_dir_override(std::filesystem::path dir);

}  // namespace murmo::base
