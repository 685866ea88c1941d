#pragma once
// The two memory files, memory/core.json and memory/extended.json in the application data
// directory: pretty JSON, two-space indent, members in declared order, no final line feed.
//
// Saves replace each file atomically (temporary file, fsync, rename), so a crash or a full
// disk never leaves half a file. A file that exists but cannot be read back is moved aside
// (core.json.bad-<ms>) when loading, so the next save cannot overwrite what the user had.
// The folder and the files are the user's alone (0700, 0600): they hold what the assistant
// remembers about the user.

#include <filesystem>
#include <string>

#include "error/app_error.hpp"
#include "memory/types.hpp"

namespace murmo::memory {

// <app data dir>/memory, the folder of both files.
std::filesystem::path memory_dir(const std::filesystem::path& app_data_dir);

// Loads both files, each independently; a missing or bad file gives an empty list. Never
// fails.
MemoryStore load(const std::filesystem::path& app_data_dir);

// Writes both files, core first; stops at the first failure.
VoidResult save(const std::filesystem::path& app_data_dir, const MemoryStore& store);

// The file texts as save writes them.
std::string core_file_text(const MemoryStore& store);
std::string extended_file_text(const MemoryStore& store);

}  // namespace murmo::memory
