#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::base {

// Writes every byte to the descriptor, going on after short writes and interruptions.
VoidResult write_all(int fd, std::string_view bytes);

// Writes the bytes to a temporary file in the target's folder, syncs it, renames it over the
// target and syncs the folder: readers see either the old file or the whole new one.
// New files get the mode (before the process mask).
VoidResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

// Waits until no write above is under way, at most `limit`; true when none is. The end of
// the process asks, so that a save under way when the user quits is finished, not dropped.
bool wait_for_atomic_writes(std::chrono::milliseconds limit);

// Whether the name is one the writes above give their temporary files: ".<target>.tmp-<digits>".
bool is_atomic_write_temporary(std::string_view file_name);

// Removes the temporary files that such writes left in the folder when the process died
// before renaming them; each is a full copy of what was being saved. Only regular files
// with the temporary name go; a link is never followed (neither in the folder's place nor
// among its entries). Call it only while nothing writes to the folder (at start-up).
// Answers how many were removed; a missing folder has none.
Result<std::size_t> remove_atomic_write_leftovers(const std::filesystem::path& folder);

}  // namespace murmo::base
