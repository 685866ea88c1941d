/*
 * Tidies the application data folder at start-up in two passes: leftovers of interrupted saves are
 * removed first, then access is narrowed to the owner. setup_hook calls it once the folder exists
 * and before the settings are loaded. Trouble in one folder is logged and the next one is still
 * handled.
 */
#include "lib/private_data.hpp"

#include <array>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "config/store/store.hpp"
#include "memory/store.hpp"

namespace murmo::lib {

namespace {

constexpr const char* kTarget = "murmo_lib";

// The settings file and the copies of an unreadable one that loading keeps aside.
bool is_settings_file(std::string_view name) {
    const std::string_view settings = config::store::kConfigFileName;
    // If the settings file were named s.json, then s.json and s.json.corrupt-1 would match, but
    // s.json.bak would not.
    return name == settings || (name.starts_with(settings) && name.substr(settings.size()).starts_with(".corrupt-"));
}

bool any_file(std::string_view) { return true; }

}  // namespace

void protect_app_data(const std::filesystem::path& app_data_dir) {
    // The folders the program writes atomically: the settings beside install_identity.txt,
    // the memories, and the collector's records and sync state.
    const std::array<std::filesystem::path, 3> written_atomically = {app_data_dir, memory::memory_dir(app_data_dir),
                                                                      app_data_dir / "data"};
    for (const auto& folder : written_atomically) {
        auto removed = base::remove_atomic_write_leftovers(folder);
        if (!removed) {
            log::warn(kTarget, "Could not remove leftover temporary files in {}: {}", folder.string(),
                      removed.error().to_string());
        } else if (*removed > 0) {
            log::info(kTarget, "Removed {} temporary file(s) an interrupted save left in {}", *removed, folder.string());
        }
    }

    // The selector is a plain function pointer, so it cannot carry captured state.
    auto restrict = [](const std::filesystem::path& folder, bool (*select)(std::string_view)) {
        if (auto restricted = base::restrict_to_owner(folder, select); !restricted) {
            log::warn(kTarget, "Could not make {} private: {}", folder.string(), restricted.error().to_string());
        }
    };
    // This folder also holds files such as install_identity.txt, so only the settings are picked
    // here; the two folders below are taken whole.
    restrict(app_data_dir, is_settings_file);
    restrict(memory::memory_dir(app_data_dir), any_file);
    restrict(app_data_dir / "data", any_file);
}

}  // namespace murmo::lib
