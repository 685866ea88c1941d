// The shortcut grammar against the front end's own table of hotkey strings: whatever the
// recorder may store must parse here, and what it refuses must not.

#include <gtest/gtest.h>

#include "framework/headless/headless_plugins.hpp"
#include "framework/json.hpp"
#include "platform/global_shortcuts/accelerator.hpp"
#include "platform/global_shortcuts/x11_keys.hpp"
#include "support/test_env.hpp"

namespace murmo::platform::global_shortcuts {
namespace {

// Read from the front end's own test data, so both sides are held to one table; a change there is
// checked here without editing this test.
Json fixture() {
    return Json::parse(test::read_file(test::source_dir() / "frontend" / "tests" / "fixtures" / "hotkey-strings.json"));
}

TEST(AcceleratorGrammar, AcceptsAndRefusesTheFrontEndsTable) {
    auto table = fixture();
    // Without this an empty or missing list would let the loop below pass without checking a
    // shortcut.
    ASSERT_FALSE(table["accepted"].empty());
    for (const auto& text : table["accepted"]) {
        auto parsed = parse_accelerator(text.get<std::string>());
        EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    }
    for (const auto& text : table["refused"]) EXPECT_FALSE(parse_accelerator(text.get<std::string>())) << text;
}

TEST(AcceleratorGrammar, DescribesEveryShapeCanonically) {
    // Spaces around the separator, case and aliases disappear in the description, and modifiers
    // take the fixed order Ctrl, Alt, Shift, Meta: "Shift+Meta+Alt+Control+k" becomes
    // "Ctrl+Alt+Shift+Meta+K". CmdOrCtrl is read as Meta.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Alt+Period", "Alt+."},
        {"alt + period", "Alt+."},
        {"Alt+.", "Alt+."},
        {"Shift+Meta+Alt+Control+k", "Ctrl+Alt+Shift+Meta+K"},
        {"CmdOrCtrl+K", "Meta+K"},
        {"Option+Space", "Alt+Space"},
        {"Super+ArrowUp", "Meta+Up"},
        {"RAlt", "RAlt"},
        {"Alt+LCtrl", "Alt+LCtrl"},
        {"Ctrl+Alt", "Ctrl+Alt"},
        {"Shift+?", "Shift+?"},
        {"esc", "Escape"},
    };
    for (const auto& [text, description] : table) {
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->description(), description) << text;
    }
    // A sided modifier is the key itself, so it leaves the modifier mask empty.
    auto sided = parse_accelerator("RAlt");
    EXPECT_EQ(sided->kind, KeyKind::SidedModifier);
    EXPECT_EQ(sided->modifiers, 0u);
    // With modifiers only, the last one is the key and the others form the mask: in "Ctrl+Alt" the
    // key is Alt and just Ctrl is in the mask.
    auto lone = parse_accelerator("Ctrl+Alt");
    EXPECT_EQ(lone->kind, KeyKind::Modifier);
    EXPECT_EQ(lone->modifiers, unsigned{kCtrl});
}

TEST(AcceleratorGrammar, SaysWhyATextIsNotAShortcut) {
    EXPECT_EQ(parse_accelerator("").error(), "the shortcut is empty");
    EXPECT_EQ(parse_accelerator("  ").error(), "the shortcut is empty");
    EXPECT_EQ(parse_accelerator("Alt+").error(), "\"Alt+\" has an empty part");
    EXPECT_EQ(parse_accelerator("Alt+Hyper").error(), "unknown key \"Hyper\"");
    // Only unsided modifiers may stand before the last part. LCtrl is therefore refused here,
    // though "Alt+LCtrl" is accepted in the table above.
    EXPECT_EQ(parse_accelerator("K+Ctrl").error(), "\"K\" can only be the last key");
    EXPECT_EQ(parse_accelerator("LCtrl+K").error(), "\"LCtrl\" can only be the last key");
}

TEST(AcceleratorGrammar, EveryListedKeyHasAnX11Keysym) {
    const auto& names = key_names();
    // Plain keys, sided modifiers and unsided modifiers are gathered into one list because each
    // name must also parse on its own. A key name added to the grammar without an X11 keysym fails
    // here.
    std::vector<std::string> all = names.keys;
    all.insert(all.end(), names.sided_modifiers.begin(), names.sided_modifiers.end());
    all.insert(all.end(), names.modifiers.begin(), names.modifiers.end());
    for (const auto& name : all) {
        auto parsed = parse_accelerator(name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_FALSE(x11_keysyms(*parsed).empty()) << name;
    }
    // Every printable ASCII character but the separator is a key of its own.
    for (char c = 0x21; c <= 0x7e; ++c) {
        // The plus sign separates the parts, so it cannot stand for itself as a key.
        if (c == '+') continue;
        EXPECT_TRUE(parse_accelerator(std::string("Ctrl+") + c)) << c;
    }
}

// The fake must compare shortcuts by their canonical form, as the spellings below differ between
// calls: what is registered as "Alt+Period" is found again as "Alt+." and "ALT+.".
TEST(FakeGlobalShortcuts, UsesTheGrammarAndTheDesktopsTexts) {
    framework::headless::FakeGlobalShortcuts shortcuts;
    EXPECT_EQ(shortcuts.parse("alt+period").value(), "Alt+.");
    EXPECT_EQ(shortcuts.parse("Alt+").error(), "\"Alt+\" has an empty part");
    ASSERT_TRUE(shortcuts.register_shortcut("Alt+Period", [](const std::string&, framework::ShortcutState) {}));
    // The empty handler is of no consequence, since this registration is expected to be refused.
    EXPECT_EQ(shortcuts.register_shortcut("Alt+.", {}).error(), "HotKey already registered: Alt+.");
    // Refusing "Alt+Slash" also blocks "Alt+/", its other spelling. The failed attempt must leave
    // nothing registered, which the last expectation checks.
    shortcuts.refuse("Alt+Slash");
    EXPECT_EQ(shortcuts.register_shortcut("Alt+/", {}).error(), "already grabbed by another application");
    EXPECT_TRUE(shortcuts.is_registered("ALT+."));
    EXPECT_FALSE(shortcuts.is_registered("Alt+Slash"));
}

}  // namespace
}  // namespace murmo::platform::global_shortcuts
