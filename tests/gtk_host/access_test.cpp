// Which framework commands each window's page may call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_harness.hpp"
#include "lib/context.hpp"

namespace murmo::test::gtk_host {
namespace {

// Opens the Feishu window (made on demand) and waits for its page.
void open_feishu() {
    auto& host = Host::get();
    // The count is taken before the window is made, so that an earlier load cannot satisfy the
    // wait: with a count of 0, the wait is for load 1. A window that already existed loads nothing
    // new here, hence no wait for it.
    int before = host.page_ready_count("feishu");
    bool existed = host.app().get_window("feishu") != nullptr;
    auto made = host.app().create_window(*lib::window_config(host.app().context(), "feishu"));
    ASSERT_TRUE(made.has_value()) << made.error();
    if (!existed) {
        ASSERT_TRUE(host.wait_page_ready("feishu", before + 1));
    }
}

// Calls the command from the window's page: "ok" or the refusal text.
std::string try_command(const std::string& label, const std::string& command, const std::string& args = "{}") {
    // Dumping the command as JSON yields a quoted script string, while args is pasted in as source
    // and must be a valid script expression. The catch returns the rejection itself, which has to
    // be a string for the get below.
    auto result = Host::get().eval(label, "try { await ipc.invoke(" + Json(command).dump() + ", " + args +
                                              "); return 'ok'; } catch (e) { return e; }");
    if (!result) return "eval failed: " + result.error();
    return result->get<std::string>();
}

TEST(Access, AllowedFrameworkCommandsRunInEverySevenWindow) {
    open_feishu();
    std::vector<std::string> labels = static_labels();
    labels.push_back("feishu");
    for (const auto& label : labels) {
        EXPECT_EQ(try_command(label, "plugin:window|is_visible"), "ok") << label;
        EXPECT_EQ(try_command(label, "plugin:app|version"), "ok") << label;
        EXPECT_EQ(try_command(label, "plugin:event|emit", R"({"event": "test:nobody", "payload": 1})"), "ok") << label;
    }
}

TEST(Access, FrameworkCommandsOutsideTheTableAreRefused) {
    struct Case {
        const char* command;
    };
    const Case refused[] = {{"plugin:window|set_title"},     {"plugin:window|maximize"},
                            {"plugin:webview|set_webview_zoom"}, {"plugin:dialog|open"},
                            {"plugin:clipboard-manager|write_text"}, {"plugin:global-shortcut|register"},
                            {"plugin:window|create"},         {"plugin:window|set_decorations"}};
    for (const auto& label : {"main", "floating"}) {
        for (const auto& c : refused) {
            // The whole text is compared, for example: plugin:window|maximize not allowed on
            // window "main". A command that failed for another reason would therefore not pass as
            // refused.
            EXPECT_EQ(try_command(label, c.command), fmt::format("{} not allowed on window \"{}\"", c.command, label))
                << label;
        }
    }
}

TEST(Access, TheTableHoldsTheGrantedCommands) {
    const auto& access = Host::get().app().context().access;
    EXPECT_EQ(access.commands.size(), 123u);
    std::map<std::string, int> per_plugin;
    // Takes the plugin name out of the key: in "plugin:window|show" the prefix is 7 characters and
    // the bar sits at 13, so 6 characters from position 7 give "window".
    for (const auto& key : access.commands) per_plugin[key.substr(7, key.find('|') - 7)]++;
    // These counts add up to the 123 above, so granting or removing a command means changing both.
    const std::map<std::string, int> expected = {{"app", 7},    {"autostart", 3}, {"dialog", 1},     {"event", 4},
                                                 {"image", 5},  {"menu", 22},     {"path", 8},       {"resources", 1},
                                                 {"store", 14}, {"tray", 11},     {"webview", 4},    {"window", 43}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_TRUE(access.allows("feishu", "plugin:window|toggle_maximize"));
    EXPECT_TRUE(access.allows("settings", "plugin:dialog|save"));
    EXPECT_FALSE(access.allows("another", "plugin:window|show")) << "a label outside the seven";
}

TEST(Access, OwnCommandsAreNotSubjectToTheTable) {
    EXPECT_EQ(try_command("floating", "test_echo", R"({"value": 1})"), "ok");
    // The missing-state error is the proof wanted here: the call got past the access table and
    // failed only when its state argument was looked up.
    EXPECT_EQ(try_command("chat", "app_is_ready"),
              "state not managed for field `state` on command `app_is_ready`. You must call `.manage()` before using "
              "this command");
}

}  // namespace
}  // namespace murmo::test::gtk_host
