#pragma once

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::base {

// Writes the bytes to a temporary file in the target's folder, syncs it, renames it over the
// target and syncs the folder: readers see either the old file or the whole new one.
// New files get the mode (before the process mask).
VoidResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

}  // namespace murmo::base
