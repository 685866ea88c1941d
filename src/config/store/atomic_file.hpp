#pragma once

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::config::store {

// Writes the bytes to a temporary file in the target's folder, syncs it, renames it over the
// target and syncs the folder: readers see either the old file or the whole new one.
VoidResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace murmo::config::store
