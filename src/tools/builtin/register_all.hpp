#pragma once
// The sixteen built-in tools, registered once while the application state is built.

#include <filesystem>
#include <memory>

#include "config/types/app_config.hpp"
#include "memory/tools.hpp"
#include "runtime/locked.hpp"
#include "tools/registry.hpp"

namespace murmo::tools::builtin {

// Every tool is registered whatever the settings and the sign-in state; the web tools
// check the sign-in each time they run and read nothing from the settings.
void register_all(ToolRegistry& registry, memory::SharedStore memory_store, const std::filesystem::path& app_data_dir,
                  std::shared_ptr<runtime::Locked<config::AppConfig>> config);

}  // namespace murmo::tools::builtin
