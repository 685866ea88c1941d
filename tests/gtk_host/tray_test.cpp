// The status-bar item (no tray host runs under Xvfb; the item is built all the same).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "framework/gtk/indicator_tray.hpp"
#include "host_harness.hpp"
#include "support/test_env.hpp"

namespace murmo::test::gtk_host {
namespace {

// Builds the status-bar item and checks it without a tray to show it: the icon written to the
// given path, the texts of its menu and the path from a chosen entry to the handler. Asking for
// the tray a second time must return the same item.
TEST(Tray, ItemHasItsIconFileAndMenu) {
    TempDir folder;
    auto icon = folder.path() / "tray-icon.png";
    auto tray = Host::get().backend().tray(Host::get().app(), icon.string());
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(Host::get().backend().tray(Host::get().app(), icon.string()), tray) << "one item";

    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(image), 512);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 512);
    g_object_unref(image);

    // menu_texts and activate belong to the GTK class and not to the general tray interface, so
    // the concrete type is needed here.
    auto* item = dynamic_cast<framework::gtk::IndicatorTray*>(tray.get());
    ASSERT_NE(item, nullptr);
    // The entry with the true flag is the separator; it has no id and reads back as an empty text.
    tray->set_menu({{"show", "Show"}, {"", "", true}, {"quit", "Quit"}});
    EXPECT_EQ(item->menu_texts(), (std::vector<std::string>{"Show", "", "Quit"}));
    std::vector<std::string> chosen;
    tray->on_menu_event([&](const std::string& id) { chosen.push_back(id); });
    item->activate("quit");
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace murmo::test::gtk_host
