#include "data_collector/uploader.hpp"

#include <mutex>

#include "base/logging.hpp"

namespace murmo::data_collector::uploader {

namespace {
std::mutex runner_mutex;
SyncRunner installed_runner;
}  // namespace

void set_sync_runner(SyncRunner runner) {
    std::lock_guard lock(runner_mutex);
    installed_runner = std::move(runner);
}

void try_sync_if_logged_in(config::AppConfig config, std::filesystem::path data_dir, std::string backend_url,
                           std::shared_ptr<DataCollector> collector) {
    SyncRunner runner;
    {
        std::lock_guard lock(runner_mutex);
        runner = installed_runner;
    }
    if (!runner) {
        log::debug("murmo_lib::data_collector::uploader", "No sync available in this build; skipped");
        return;
    }
    runner(std::move(config), std::move(data_dir), std::move(backend_url), std::move(collector));
}

}  // namespace murmo::data_collector::uploader
