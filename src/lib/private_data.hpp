#pragma once

#include <filesystem>

namespace murmo::lib {

// Start-up care of the application data folder, before anything reads or writes it: the
// temporary files that a crash left from atomic writes are removed, and the folder and
// what in it holds the user's own text (settings with the history, memories, recorded
// sessions) are made the user's alone, for folders and files an older version left open
// to others. Symbolic links are never followed. Failures are logged; start-up goes on.
void protect_app_data(const std::filesystem::path& app_data_dir);

}  // namespace murmo::lib
