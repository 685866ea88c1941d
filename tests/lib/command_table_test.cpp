#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/command_table.hpp"

namespace murmo::lib {
namespace {

using framework::CommandMode;

TEST(CommandTableTest, EveryRowHasItsModeAndAppearsOnce) {
    // The window and readiness commands run on the main thread, and so do the hotkey pause's
    // two, which must keep the order the page sent them in; everything else on workers
    // (open_privacy_settings waits for an outside program, so it is kept off the main thread).
    const std::set<std::string> main_thread = {"app_exit",           "app_is_ready",        "get_default_polish_prompt",
                                               "hide_floating",      "floating_activate",   "floating_deactivate",
                                               "show_floating_noactivate", "suspend_hotkeys", "resume_hotkeys"};
    std::set<std::string> seen;
    for (const auto& row : command_rows()) {
        EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
        EXPECT_EQ(row.mode == CommandMode::Main, main_thread.contains(row.name)) << row.name;
        EXPECT_TRUE(static_cast<bool>(row.handler)) << row.name;
    }
    for (const auto& name : main_thread) EXPECT_TRUE(seen.contains(name)) << name;
}

TEST(CommandTableTest, EveryFeishuCommandIsThere) {
    // All fourteen run off the main thread: those that run lark-cli wait for it on the
    // blocking pool instead of freezing the windows.
    const std::set<std::string> feishu = {
        "feishu_check_cli",       "feishu_list_chats",         "feishu_search_contacts", "feishu_send_reply",
        "feishu_auth_status",     "feishu_fetch_messages",     "feishu_fetch_inbox",     "feishu_open_window",
        "feishu_start_watcher",   "feishu_stop_watcher",       "feishu_generate_reply",  "feishu_lark_cli_status",
        "feishu_install_lark_cli", "feishu_uninstall_lark_cli"};
    std::set<std::string> found;
    for (const auto& row : command_rows()) {
        if (!row.name.starts_with("feishu_")) continue;
        found.insert(row.name);
        EXPECT_EQ(row.mode, CommandMode::Async) << row.name;
    }
    EXPECT_EQ(found, feishu);
}

}  // namespace
}  // namespace murmo::lib
