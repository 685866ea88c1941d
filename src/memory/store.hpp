#pragma once

#include <filesystem>

namespace murmo::memory {

// The assistant's long-term memory; the memory module gives it its content.
struct MemoryStore {};

// Loads the memory files of the data directory (missing or unreadable files: empty).
MemoryStore load(const std::filesystem::path& app_data_dir);

}  // namespace murmo::memory
