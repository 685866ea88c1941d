/*
 * Checks how a window is given a readable application name from desktop entry files: entry_name
 * picks the name out of one entry's text, and application_name finds the right entry in the given
 * folders. Locales are passed in by preference, so the results do not depend on the machine's
 * language.
 */
#include <gtest/gtest.h>

#include "platform/workspace/app_names.hpp"
#include "support/test_env.hpp"

namespace murmo::platform::workspace {
namespace {

TEST(AppNamesTest, EntryNameInTheUsersLanguage) {
    // The action group has a Name of its own, which must not replace the one from the main group.
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Text Editor\nName[zh_CN]=文本编辑器\nName[de]=Texteditor\n"
        "[Desktop Action new]\nName=New Window\n";
    struct Case {
        std::vector<std::string> locales;
        std::string name;
    };
    // The first locale with a translation wins: de_AT has none, so de gives "Texteditor". With no
    // match, the plain Name is used.
    const Case cases[] = {{{"zh_CN", "zh"}, "文本编辑器"}, {{"de_AT", "de"}, "Texteditor"}, {{}, "Text Editor"},
                          {{"fr_FR", "fr"}, "Text Editor"}};
    for (const auto& c : cases) EXPECT_EQ(entry_name(entry, c.locales), c.name);
    // Hidden=true marks an entry as deleted, so it yields no name although it has one.
    EXPECT_FALSE(entry_name("[Desktop Entry]\nName=Gone\nHidden=true\n", {}).has_value());
    EXPECT_FALSE(entry_name("[Other]\nName=Nope\n", {}).has_value());
}

TEST(AppNamesTest, FindsTheEntryByWindowClassThenByFileName) {
    test::TempDir dir;
    auto apps = dir.path() / "applications";
    std::filesystem::create_directories(apps / "kde");
    test::write_file(apps / "org.example.Writer.desktop", "[Desktop Entry]\nName=Writer\nStartupWMClass=writer-main\n");
    test::write_file(apps / "kde" / "calc.desktop", "[Desktop Entry]\nName=Calculator\nName[zh]=计算器\n");
    std::vector<std::filesystem::path> dirs{apps};
    // The file name differs from the window class, so only StartupWMClass can lead to this entry.
    EXPECT_EQ(application_name("writer-main", "Writer-main", dirs, {}), "Writer");
    // This entry has no StartupWMClass and is found by its file name, in a subfolder of the one
    // searched. Its name comes from zh, as zh_CN is absent.
    EXPECT_EQ(application_name("calc", "Calc", dirs, {"zh_CN", "zh"}), "计算器");
    EXPECT_FALSE(application_name("unknown", "Unknown", dirs, {}).has_value());
}

}  // namespace
}  // namespace murmo::platform::workspace
