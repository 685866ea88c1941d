#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/command_table.hpp"

namespace murmo::lib {
namespace {

using framework::CommandMode;

TEST(CommandTableTest, EveryRowHasItsModeAndAppearsOnce) {
    // The window and readiness commands run on the main thread; everything else on workers
    // (open_privacy_settings waits for an outside program, so it is kept off the main thread).
    const std::set<std::string> main_thread = {"app_exit",           "app_is_ready",        "get_default_polish_prompt",
                                               "hide_floating",      "floating_activate",   "floating_deactivate",
                                               "show_floating_noactivate"};
    std::set<std::string> seen;
    for (const auto& row : command_rows()) {
        EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
        EXPECT_EQ(row.mode == CommandMode::Main, main_thread.contains(row.name)) << row.name;
        EXPECT_TRUE(static_cast<bool>(row.handler)) << row.name;
    }
    for (const auto& name : main_thread) EXPECT_TRUE(seen.contains(name)) << name;
}

}  // namespace
}  // namespace murmo::lib
