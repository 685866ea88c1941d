#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/identity.hpp"

namespace murmo::base {

namespace {
std::mutex override_mutex;
std::optional<std::filesystem::path> data_dir_override;
}  // namespace

void set_app_data_dir_override(std::filesystem::path dir) {
    std::lock_guard lock(override_mutex);
    data_dir_override = std::move(dir);
}

std::optional<std::filesystem::path> app_data_dir() {
    {
        std::lock_guard lock(override_mutex);
        if (data_dir_override) return data_dir_override;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / kIdentifier;
    }
    std::filesystem::path home;
    if (const char* env_home = std::getenv("HOME"); env_home != nullptr && env_home[0] != '\0') {
        home = env_home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    } else {
        return std::nullopt;
    }
    return home / ".local" / "share" / kIdentifier;
}

}  // namespace murmo::base
