#pragma once
// Folders and files that hold the user's own text (settings with the history, memories,
// recorded sessions) are for the user alone: folders 0700, files 0600.

#include <filesystem>
#include <functional>
#include <string_view>

#include "error/app_error.hpp"

namespace murmo::base {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and every missing folder above it, each new one with mode 0700
// (before the process mask). Folders that exist keep their mode.
VoidResult create_private_folders(const std::filesystem::path& folder);

// Takes group and other access away from an existing folder and from the regular files
// directly in it whose names `select` accepts, for files that an older version left open
// to others. A symbolic link, in the folder's place or among its entries, is never
// followed and never changed. A missing folder is fine; the first failure is answered,
// after every other entry has had its turn.
VoidResult restrict_to_owner(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view)>& select);

}  // namespace murmo::base
