// The real `murmo`: one instance per data folder, and what its main window shows.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "host_harness.hpp"
#include "support/murmo_child.hpp"
#include "support/test_env.hpp"

namespace murmo::test::gtk_host {
namespace {

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// `murmo` with its own home and data folder, its output in a file.
class Launch : public MurmoChild {
public:
    Launch(const std::filesystem::path& root, const std::string& log_name)
        : MurmoChild(MURMO_EXECUTABLE, root, log_name, "murmo_lib::framework::gtk=debug") {}
};

// The X windows of a process whose title matches, visible ones only when asked.
std::vector<std::string> windows_of(pid_t pid, const std::string& title_pattern, bool visible_only) {
    auto command = fmt::format("xdotool search --all {} --pid {} --name '{}' 2>/dev/null",
                               visible_only ? "--onlyvisible" : "", pid, title_pattern);
    return lines_of(output_of(command));
}

// Hidden windows have no X window yet; the log shows each window's page calling in.
bool pages_loaded(const std::filesystem::path& log) {
    auto text = read_file(log);
    for (const auto& label : static_labels()) {
        if (text.find("page of window " + label + " loaded\n") == std::string::npos) return false;
    }
    return true;
}

// What a start whose pages did not all load left behind: its log and where each thread of it
// and of its web processes stands.
std::string stalled_start(const MurmoChild& launch, const std::filesystem::path& log) {
    return "\n--- " + log.filename().string() + " ---\n" + read_file(log) + stacks_of_process_tree(launch.pid());
}

// Asks a window to close the way a window manager's close button does.
void close_like_window_manager(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window_id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// Pages come up slowly on a loaded machine: the bound is generous.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout = 120s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(Instance, SecondLaunchShowsTheRunningMainWindowAndEnds) {
    TempDir root;
    Launch first(root.path(), "first.log");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(wait_for([&] { return pages_loaded(root.path() / "first.log"); }))
        << stalled_start(first, root.path() / "first.log");
    // The front end's main view shows its own window when it starts (on a loaded machine many
    // seconds after its page loaded); closing it hides it (its page stays), which is where a
    // reopen matters.
    ASSERT_TRUE(wait_for([&] { return !windows_of(first.pid(), "^murmo$", true).empty(); }))
        << "the main view did not show its window";
    close_like_window_manager(windows_of(first.pid(), "^murmo$", true).front());
    ASSERT_TRUE(wait_for([&] { return windows_of(first.pid(), "^murmo", true).empty(); }));

    Launch second(root.path(), "second.log");
    auto status = second.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the second launch kept running";
    EXPECT_EQ(*status, 0) << read_file(root.path() / "second.log");
    EXPECT_EQ(read_file(root.path() / "second.log").find("page of window"), std::string::npos)
        << "the second launch made no window";

    ASSERT_TRUE(wait_for([&] { return windows_of(first.pid(), "^murmo$", true).size() == 1; }));
    EXPECT_EQ(windows_of(first.pid(), "^murmo floating$", true).size(), 0u) << "only the main window comes back";

    // For the reviewers: what the main window shows.
    auto main_id = windows_of(first.pid(), "^murmo$", true).front();
    std::this_thread::sleep_for(2s);  // let the page paint; the picture is looked at, not compared
    auto shot = binary_dir() / "gtk_host_main_window.png";
    EXPECT_EQ(std::system(fmt::format("import -window {} '{}'", main_id, shot.string()).c_str()), 0);

    // Ending it is an exit request: it ends normally.
    kill(first.pid(), SIGTERM);
    auto first_status = first.wait_exit(60s);
    ASSERT_TRUE(first_status.has_value());
    EXPECT_EQ(*first_status, 0);
}

TEST(Instance, SeparateDataFoldersRunSeparately) {
    TempDir one;
    TempDir two;
    Launch first(one.path(), "murmo.log");
    ASSERT_TRUE(wait_for([&] { return pages_loaded(one.path() / "murmo.log"); }))
        << stalled_start(first, one.path() / "murmo.log");
    Launch second(two.path(), "murmo.log");
    EXPECT_TRUE(wait_for([&] { return pages_loaded(two.path() / "murmo.log"); }))
        << stalled_start(second, two.path() / "murmo.log");
    EXPECT_FALSE(second.wait_exit(1s).has_value());
}

}  // namespace
}  // namespace murmo::test::gtk_host
