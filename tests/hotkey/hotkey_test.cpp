// The hotkey commands on the in-memory facility: repairs, what is saved and announced, the
// registration's failure texts and the six events.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "hotkey/commands.hpp"
#include "hotkey/migration.hpp"
#include "hotkey/registration.hpp"
#include "lib/command_table.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::hotkey {
namespace {

namespace fs = std::filesystem;

config::HotkeyConfig hotkeys(std::string toggle, std::string translate, std::string chat) {
    config::HotkeyConfig config;
    config.toggle = std::move(toggle);
    config.toggle_translate = std::move(translate);
    config.toggle_chat = std::move(chat);
    return config;
}

TEST(ValidateAndFix, RepairsWhatDoesNotParseAndLeavesUnsetOptionalKeysAlone) {
    struct Case {
        config::HotkeyConfig given;
        config::HotkeyConfig fixed;
        std::vector<HotkeyMigration> migrations;
    };
    const std::vector<Case> table = {
        {config::HotkeyConfig::defaults(), config::HotkeyConfig::defaults(), {}},
        {hotkeys("", "", ""), hotkeys("Alt+Period", "", ""), {{"toggle", "", "Alt+Period"}}},
        {hotkeys("Alt+", "", "RAlt"), hotkeys("Alt+Period", "", "RAlt"), {{"toggle", "Alt+", "Alt+Period"}}},
        {hotkeys("Ctrl+K", "Hyper+T", "Alt+Alt+"),
         hotkeys("Ctrl+K", "Alt+Slash", "Alt+Space"),
         {{"toggleTranslate", "Hyper+T", "Alt+Slash"}, {"toggleChat", "Alt+Alt+", "Alt+Space"}}},
        // What the recorder writes stays as written.
        {hotkeys("Alt+.", "Shift+?", "LCtrl"), hotkeys("Alt+.", "Shift+?", "LCtrl"), {}},
    };
    for (const auto& c : table) {
        auto [fixed, migrations] = validate_and_fix(c.given);
        EXPECT_EQ(fixed, c.fixed) << c.given.toggle << " / " << c.given.toggle_translate << " / " << c.given.toggle_chat;
        EXPECT_EQ(migrations, c.migrations);
    }
    EXPECT_EQ(to_json({{"toggleChat", "x", "Alt+Space"}}).dump(),
              R"([{"field":"toggleChat","oldValue":"x","newValue":"Alt+Space"}])");
}

class HotkeyCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = state::AppState::create(config::AppConfig::defaults(), dir.path());
        app.app().states().manage(state);
        lib::register_commands(app.app());
    }

    framework::headless::FakeGlobalShortcuts& shortcuts() { return *app.backend().fake_shortcuts(); }

    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& event : app.backend().events()) names.push_back(event.event);
        return names;
    }

    test::TempDir dir;
    test::HeadlessApp app;
    std::shared_ptr<state::AppState> state;
};

TEST_F(HotkeyCommandsTest, ARepairIsSavedAnnouncedAndReturnedBeforeTheHotkeysAreRegistered) {
    auto reply = app.call_text("update_hotkeys", {{"config", {{"toggle", "Alt+"}, {"toggleChat", "RAlt"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, R"([{"field":"toggle","oldValue":"Alt+","newValue":"Alt+Period"}])");
    EXPECT_EQ(events(), std::vector<std::string>{"config:updated"});
    auto saved = config::store::load_config(dir.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->hotkey, hotkeys("Alt+Period", "", "RAlt"));
    EXPECT_EQ(state->config->copy().hotkey, hotkeys("Alt+Period", "", "RAlt"));
    EXPECT_EQ(shortcuts().registered(), (std::vector<std::string>{"Alt+.", "RAlt"}));
}

TEST_F(HotkeyCommandsTest, NothingToRepairWritesAndAnnouncesNothing) {
    auto reply = app.call_text("register_hotkeys", {{"config", {{"toggle", "Alt+Period"}, {"toggleTranslate", "Alt+Slash"},
                                                                {"toggleChat", "Alt+Space"}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "[]");
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
    EXPECT_EQ(shortcuts().registered(), (std::vector<std::string>{"Alt+.", "Alt+/", "Alt+Space"}));
}

TEST_F(HotkeyCommandsTest, AFailedSaveRegistersNothing) {
    ASSERT_EQ(do_register_hotkeys(app.app(), hotkeys("Ctrl+K", "", "")), std::nullopt);
    // The settings file cannot be written where a folder stands in its place.
    fs::create_directories(dir.path() / "config.json" / "x");
    auto reply = app.call("update_hotkeys", {{"config", {{"toggle", ""}}}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("IO error: ")) << reply.error();
    EXPECT_EQ(shortcuts().registered(), std::vector<std::string>{"Ctrl+K"});  // left as it was
    EXPECT_TRUE(events().empty());
}

TEST_F(HotkeyCommandsTest, ArgumentsAreReadAsTheHotkeySection) {
    auto missing = app.call("register_hotkeys", {{"config", {{"toggleChat", "RAlt"}}}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing field `toggle`"), std::string::npos) << missing.error();
}

TEST_F(HotkeyCommandsTest, RegistrationFailuresNameTheHotkeyAndKeepTheEarlierOnes) {
    // Parsing comes first: an invalid text leaves the previous registration whole.
    ASSERT_EQ(do_register_hotkeys(app.app(), hotkeys("Ctrl+K", "", "")), std::nullopt);
    EXPECT_EQ(do_register_hotkeys(app.app(), hotkeys("Alt+Period", "", "Alt+")),
              "Invalid toggle_chat shortcut 'Alt+': \"Alt+\" has an empty part");
    EXPECT_EQ(shortcuts().registered(), std::vector<std::string>{"Ctrl+K"});

    shortcuts().refuse("Alt+Slash");
    EXPECT_EQ(do_register_hotkeys(app.app(), config::HotkeyConfig::defaults()),
              "Failed to register toggle_translate shortcut: already grabbed by another application");
    EXPECT_EQ(shortcuts().registered(), std::vector<std::string>{"Alt+."});

    EXPECT_EQ(do_register_hotkeys(app.app(), hotkeys("Alt+Period", "Alt+.", "")),
              "Failed to register toggle_translate shortcut: HotKey already registered: Alt+.");
}

TEST_F(HotkeyCommandsTest, EachHotkeyEmitsItsPressedAndReleasedEventsWithoutPayload) {
    ASSERT_EQ(do_register_hotkeys(app.app(), config::HotkeyConfig::defaults()), std::nullopt);
    for (const char* shortcut : {"Alt+Period", "Alt+Slash", "Alt+Space"}) {
        ASSERT_TRUE(shortcuts().trigger(shortcut, framework::ShortcutState::Pressed));
        ASSERT_TRUE(shortcuts().trigger(shortcut, framework::ShortcutState::Released));
    }
    EXPECT_EQ(events(), (std::vector<std::string>{"hotkey:toggle_pressed", "hotkey:toggle_released",
                                                  "hotkey:toggle_translate_pressed", "hotkey:toggle_translate_released",
                                                  "hotkey:toggle_chat_pressed", "hotkey:toggle_chat_released"}));
    for (const auto& event : app.backend().events()) EXPECT_EQ(event.payload_text, "null");
}

}  // namespace
}  // namespace murmo::hotkey
