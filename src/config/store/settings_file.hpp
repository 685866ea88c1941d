#pragma once
// The settings file on disk, below load_config and save_config: reading it whole, keeping a
// copy of one that cannot be used, refusing to replace one that could not be read, and
// finding the file a link named config.json stands for.

#include <filesystem>
#include <string>

#include "error/app_error.hpp"

namespace murmo::config::store::detail {

// The file's bytes (through a link, if it is one); AppError::Io with the system's text when
// it cannot be opened or read, or is not a file at all.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Keeps these bytes, which the settings file at `path` held and which could not be used, in
// `<name>.corrupt-<UTC time>` beside it, for the user alone. When a copy with the same bytes
// is there already (an earlier start met the same file), no new one is made. Answers the
// copy's path.
Result<std::filesystem::path> keep_unusable_copy(const std::filesystem::path& path, std::string_view bytes);

// The settings file could not be read, or was read but could not be used and no copy of it
// could be kept (`why`: the read's or the copy's failure): until a later load reads it,
// nothing may replace it.
void forbid_replacing(const std::filesystem::path& path, const AppError& why, bool read_failed);
// A load read the file: the earlier refusal, if any, no longer holds.
void allow_replacing(const std::filesystem::path& path);
// Why the file may not be replaced, with what the user can do, or nothing when it may.
VoidResult may_replace(const std::filesystem::path& path);

// The file a save must write: the path itself, or the file a symbolic link there leads to
// (followed through further links), so that the link stays as the user made it.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

}  // namespace murmo::config::store::detail
