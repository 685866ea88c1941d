#pragma once
// The pieces of start-up that run beside the set-up hook or belong to other modules.

#include <filesystem>
#include <memory>
#include <string>

#include "state/app_state.hpp"

namespace murmo::lib {

// Checks whether this is the same build as the last run and resets the grants when not.
void reconcile_install_identity(const std::filesystem::path& app_data_dir, const std::string& identifier);

// After a short pause, logs where the running executable lies.
void start_install_note(const std::string& identifier);

// Builds the local recogniser for the configured model in the background and caches it.
void start_recogniser_prewarm(std::shared_ptr<state::AppState> state);

// Uploads collected data when cloud sync is on (and the user is signed in).
void start_auto_sync(std::shared_ptr<state::AppState> state);

// The tray icon as a file (the tray needs one), written below the data directory.
std::string tray_icon_file(const std::filesystem::path& app_data_dir);

}  // namespace murmo::lib
