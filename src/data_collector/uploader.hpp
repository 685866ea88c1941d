#pragma once
// The sync of collected records, history and dictionary with the maker's service. Its body
// belongs to the account and sync module; callers reach it through this one entry point.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/types/app_config.hpp"
#include "data_collector/data_collector.hpp"

namespace murmo::data_collector::uploader {

using SyncRunner = std::function<void(config::AppConfig config, std::filesystem::path data_dir,
                                      std::string backend_url, std::shared_ptr<DataCollector> collector)>;

// Runs the sync when the user is signed in; the outcome is only logged.
void try_sync_if_logged_in(config::AppConfig config, std::filesystem::path data_dir, std::string backend_url,
                           std::shared_ptr<DataCollector> collector);

// Replaces what try_sync_if_logged_in runs (the sync module installs its body; tests a probe).
void set_sync_runner(SyncRunner runner);

}  // namespace murmo::data_collector::uploader
