/*
 * Keeps one process-wide path behind a mutex: the first store wins, later ones are dropped, and a
 * reader gets a copy, or none before it.
 */
#include "feishu/app_data_dir.hpp"

#include <mutex>

namespace murmo::feishu::cli {

namespace {
std::mutex dir_mutex;
std::optional<std::filesystem::path> stored_dir;
}  // namespace

void set_app_data_dir(std::filesystem::path dir) {
    std::lock_guard lock(dir_mutex);
    if (!stored_dir) stored_dir = std::move(dir);
}

std::optional<std::filesystem::path> app_data_dir() {
    std::lock_guard lock(dir_mutex);
    return stored_dir;
}

}  // namespace murmo::feishu::cli
