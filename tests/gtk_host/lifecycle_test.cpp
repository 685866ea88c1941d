// The pages' shared web process and their stored data.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/gtk/page_load_watch.hpp"
#include "host_harness.hpp"
#include "support/eventually.hpp"
#include "runtime/runtime.hpp"

namespace murmo::test::gtk_host {

extern std::filesystem::path host_data_dir;

namespace {

// The web content processes this process started.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        auto command = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && command.starts_with("WebKitWebProces")) found.push_back(std::stoi(name));
    }
    return found;
}

TEST(Lifecycle, AllPagesShareOneWebProcessAndComeBackAfterItCrashes) {
    auto& host = Host::get();
    auto processes = web_processes();
    ASSERT_EQ(processes.size(), 1u) << "one web process for every window";

    std::map<std::string, int> loads;
    for (const auto& label : static_labels()) loads[label] = host.page_ready_count(label);
    ASSERT_EQ(kill(processes.front(), SIGKILL), 0);
    for (const auto& label : static_labels()) {
        EXPECT_TRUE(host.wait_page_ready(label, loads[label] + 1)) << label << " did not reload";
    }
    auto answer = host.eval("floating", "return await ipc.invoke('plugin:app|version');");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "0.1.2");
}

// A load that does not finish within the limit is reported once, and only then; a load that
// settles in time, or whose watch is begun anew, is not.
TEST(Lifecycle, AStalledPageLoadIsReportedOnceAtItsLimit) {
    using framework::gtk::PageLoadWatch;
    std::atomic<int> stalls{0};
    std::unique_ptr<PageLoadWatch> watch;
    auto on_main = [](auto work) { return runtime::run_on_main_sync(work); };
    auto watching = [&] { return on_main([&] { return watch->watching(); }); };
    on_main([&] {
        watch = std::make_unique<PageLoadWatch>("stalled", 50ms, [&] { ++stalls; });
        watch->load_begun();
    });
    ASSERT_TRUE(eventually([&] { return stalls.load() == 1; }, 30s));
    EXPECT_FALSE(watching());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stalls.load(), 1) << "reported again";

    on_main([&] {
        watch->load_begun();
        watch->load_settled();
    });
    EXPECT_FALSE(watching());
    on_main([&] { watch = std::make_unique<PageLoadWatch>("slow", 60s, [&] { ++stalls; }); watch->load_begun(); });
    EXPECT_TRUE(watching());
    on_main([&] { watch.reset(); });  // gone with its timer
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stalls.load(), 1);
}

TEST(Lifecycle, LocalStorageIsSharedAndKeptInTheDataFolder) {
    auto& host = Host::get();
    ASSERT_TRUE(host.eval("main", "localStorage.setItem('murmo-theme', 'light'); return true;").has_value());
    // Another page of the same origin sees the entry once the storage has passed it on.
    auto seen = host.eval("settings", R"JS(
        for (let i = 0; i < 600 && localStorage.getItem('murmo-theme') !== 'light'; i++) {
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return localStorage.getItem('murmo-theme');
    )JS");
    ASSERT_TRUE(seen.has_value()) << seen.error();
    EXPECT_EQ(*seen, "light");

    // Written to disk under the application's data folder, so the next start reads it.
    auto storage = host_data_dir / "webview";
    auto has_local_storage = [&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(storage, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().string().find("localstorage") != std::string::npos && it->is_regular_file()) return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!has_local_storage() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(has_local_storage()) << storage;
}

TEST(Lifecycle, PageDragsItsWindowWithTheMouse) {
    auto& host = Host::get();
    auto window = host.window("dictionary-toast");
    ASSERT_TRUE(window->set_position({200, 300}).has_value());
    ASSERT_TRUE(window->show().has_value());
    ASSERT_TRUE(wait_on_screen(*window));
    auto armed = host.eval("dictionary-toast", R"JS(
        document.addEventListener('mousedown', () => ipc.invoke('plugin:window|start_dragging'), {once: true});
        return true;
    )JS");
    ASSERT_TRUE(armed.has_value()) << armed.error();
    auto xdotool = [](const std::string& args) { return std::system(("xdotool " + args).c_str()); };
    ASSERT_EQ(xdotool("mousemove --sync 260 330 mousedown 1"), 0);
    std::this_thread::sleep_for(300ms);  // the page asks for the drag while the button is held
    ASSERT_EQ(xdotool("mousemove --sync 300 380"), 0);
    ASSERT_EQ(xdotool("mousemove --sync 360 430"), 0);
    ASSERT_EQ(xdotool("mouseup 1"), 0);
    PhysicalPosition position;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        position = window->outer_position().value_or(PhysicalPosition{});
        if (position.x == 300 && position.y == 400) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(position, (PhysicalPosition{300, 400}));
    ASSERT_TRUE(window->hide().has_value());
    // Without a window manager the toolkit moves the window itself and, once the drag is over,
    // still takes the next button press and release as the end of it; one click where no
    // window is leaves the pointer as the next test expects it.
    ASSERT_EQ(xdotool("mousemove --sync 1270 1010 click 1"), 0);
}

}  // namespace
}  // namespace murmo::test::gtk_host
