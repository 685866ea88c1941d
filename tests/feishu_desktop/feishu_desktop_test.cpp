// The Feishu window as a user meets it: the program's own start-up opens it on request, the
// set-up page's terminal runs a real shell on a real pseudo-terminal, and typing, resizing
// and pasting reach that shell; once lark-cli reports a user, the assistant replaces the
// set-up and the shell is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/process_end.hpp"
#include "framework/app.hpp"
#include "framework/gtk/host_window.hpp"
#include "lib/run.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_lark_cli.hpp"
#include "support/program/program_pages.hpp"
#include "support/test_env.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace murmo::test::feishu_desktop {

using namespace std::chrono_literals;

FakeLarkCli* lark_cli = nullptr;

namespace {

using program::host_window;
using program::window_xid;

// Runs a script in the page of a window and answers its value (JSON null when it has none).
Json evaluate(const std::string& label, const std::string& script) {
    auto text = program::evaluate_json_text(label, script);
    if (!text) return Json("error: " + text.error());
    auto parsed = Json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// Polls `probe` until it holds; answers whether it did within `limit`.
bool eventually(const std::function<bool()>& probe, std::chrono::seconds limit = 30s) {
    return program::eventually(probe, limit);
}

std::string page_text(const std::string& label) {
    auto text = evaluate(label, "document.body ? document.body.innerText : ''");
    return text.is_string() ? text.get<std::string>() : "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The terminal widget's rows as it shows them.
std::vector<std::string> terminal_lines() {
    auto lines = evaluate("feishu",
                          "[...document.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.trimEnd())");
    return lines.is_array() ? lines.get<std::vector<std::string>>() : std::vector<std::string>{};
}

bool shows_line(const std::string& wanted) {
    for (const auto& line : terminal_lines()) {
        if (line == wanted) return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Clicks the middle of the terminal widget, which focuses the window and the widget.
void click_into_terminal() {
    // A click lands only once the window is on the screen, its page drawn.
    ASSERT_TRUE(eventually([] {
        return runtime::run_on_main_sync([] {
            auto window = host_window("feishu");
            return window && window->on_screen();
        });
    })) << "the window did not come on the screen";
    auto box = evaluate("feishu",
                        "(() => { const r = document.querySelector('.xterm-screen').getBoundingClientRect();"
                        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(box.is_array()) << box.dump();
    auto command = "xdotool mousemove --window " + std::to_string(window_xid("feishu")) + " " +
                   std::to_string(box[0].get<int>()) + " " + std::to_string(box[1].get<int>()) + " click 1";
    ASSERT_EQ(run(command), 0) << command;
    // Keys typed before the window and the widget have the focus are lost: wait for both.
    ASSERT_TRUE(eventually([] {
        return host_window("feishu")->is_focused().value_or(false) &&
               evaluate("feishu", "document.activeElement?.classList.contains('xterm-helper-textarea') ?? false") ==
                   Json(true);
    })) << "the terminal did not get the keyboard";
}

void type_line(const std::string& text) {
    ASSERT_EQ(run("xdotool type --delay 30 '" + text + "'"), 0);
    ASSERT_EQ(run("xdotool key Return"), 0);
}

// The last "rows cols" line that `stty size` printed.
std::optional<std::pair<int, int>> last_stty_size() {
    static const std::regex size_line(R"(^(\d+) (\d+)$)");
    std::optional<std::pair<int, int>> found;
    for (const auto& line : terminal_lines()) {
        std::smatch match;
        if (std::regex_match(line, match, size_line)) found = std::pair{std::stoi(match[1]), std::stoi(match[2])};
    }
    return found;
}

// The shells this process started: its children running bash.
std::vector<pid_t> shell_children() {
    std::vector<pid_t> shells;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        auto comm = line.substr(open + 1, close - open - 1);
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (comm == "bash" && parent == getpid() && state != 'Z') shells.push_back(std::stoi(name));
    }
    return shells;
}

void screenshot(const std::string& label, const std::string& name) {
    EXPECT_TRUE(program::screenshot(label, name)) << name;
}

std::string message_item(const std::string& id, const std::string& sender, long long time, const std::string& text) {
    return Json({{"message_id", id},
                 {"sender", {{"id", sender}}},
                 {"create_time", std::to_string(time)},
                 {"msg_type", "text"},
                 {"body", {{"content", Json({{"text", text}}).dump()}}}})
        .dump();
}

// lark-cli signed in as a user, with one group chat and a short conversation.
Json signed_in_rules() {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string messages = "{\"data\":{\"items\":[" + message_item("om_2", "ou_desk", now - 60'000, "好的，我来看看") + "," +
                           message_item("om_1", "ou_han", now - 300'000, "lark-cli 配好了吗？") + "]}}";
    return Json::array({
        FakeLarkCli::answer({"auth", "status"}, R"({"identity":"user","userOpenId":"ou_desk"})"),
        FakeLarkCli::answer({"/open-apis/im/v1/chats"}, R"({"data":{"items":[{"chat_id":"oc_1","name":"项目群","chat_type":"group"}]}})"),
        FakeLarkCli::answer({"--has-chatted"}, R"({"data":{"users":[]}})"),
        FakeLarkCli::answer({"/open-apis/contact/v3/users/ou_han"}, R"({"data":{"user":{"name":"韩梅梅"}}})"),
        {{"contains", {"\"container_id\":\"oc_1\""}}, {"stdout", messages}},
    });
}

TEST(FeishuDesktop, SetUpTerminalRunsARealShell) {
    // Pages come up slowly on a loaded machine: the bounds are generous.
    ASSERT_TRUE(eventually([] { return contains(page_text("main"), "欢迎使用 murmo"); }, 120s)) << page_text("main");
    // The integrations page is the only caller; its call is made here from the main page.
    auto opened = evaluate("main", "window.__MURMO_IPC__.invoke('feishu_open_window', {}); 'sent'");
    ASSERT_EQ(opened, Json("sent"));
    ASSERT_TRUE(eventually([] { return contains(page_text("feishu"), "lark-cli auth login"); }, 120s)) << page_text("feishu");
    EXPECT_TRUE(contains(page_text("feishu"), "在下方窗口依次输入下面的命令并按照指引操作(enter键为确认)"));
    // The shell's prompt.
    ASSERT_TRUE(eventually([] { return !terminal_lines().empty() && !terminal_lines()[0].empty(); }))
        << joined(terminal_lines());
    ASSERT_EQ(shell_children().size(), 1u);

    click_into_terminal();
    type_line("echo murmo-$((6*7))");
    ASSERT_TRUE(eventually([] { return shows_line("murmo-42"); })) << joined(terminal_lines());
    // The detection found the bot sign-in meanwhile.
    EXPECT_TRUE(eventually([] { return contains(page_text("feishu"), "identity: bot（未完成授权）"); }));
    screenshot("feishu", "x11-feishu-setup-terminal");

    type_line("stty size");
    ASSERT_TRUE(eventually([] { return last_stty_size().has_value(); })) << joined(terminal_lines());
    auto [rows_before, cols_before] = *last_stty_size();
    EXPECT_EQ(rows_before, static_cast<int>(terminal_lines().size()));

    runtime::run_on_main_sync([] { gtk_window_resize(GTK_WINDOW(host_window("feishu")->gtk_window()), 1200, 900); });
    ASSERT_TRUE(eventually([&] { return static_cast<int>(terminal_lines().size()) > rows_before; }))
        << terminal_lines().size();
    type_line("clear; stty size");
    ASSERT_TRUE(eventually([&] {
        auto size = last_stty_size();
        return size && size->first != rows_before;
    })) << joined(terminal_lines());
    auto [rows_after, cols_after] = *last_stty_size();
    EXPECT_EQ(rows_after, static_cast<int>(terminal_lines().size()));
    EXPECT_GT(cols_after, cols_before);

    // A paste through the clipboard: one paste, bracketed, run by the Enter that follows. The
    // page reads the clipboard's plain-text form (GTK programs offer it with the others).
    ASSERT_EQ(run("printf %s 'echo pasted-$((3+4))' | xclip -selection clipboard -t text/plain"), 0);
    ASSERT_EQ(run("xdotool key ctrl+v"), 0);
    ASSERT_TRUE(eventually([] { return contains(joined(terminal_lines()), "echo pasted-"); })) << joined(terminal_lines());
    ASSERT_EQ(run("xdotool key Return"), 0);
    ASSERT_TRUE(eventually([] { return shows_line("pasted-7"); })) << joined(terminal_lines());
    auto text = joined(terminal_lines());
    EXPECT_EQ(text.find("echo pasted-"), text.rfind("echo pasted-")) << text;

    // Signed in as a user now: verifying opens the assistant and ends the shell.
    lark_cli->set_rules(signed_in_rules());
    ASSERT_EQ(evaluate("feishu",
                       "(() => { const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === "
                       "'已完成，验证授权'); if (!b) return 'missing'; b.click(); return 'pressed'; })()"),
              Json("pressed"));
    ASSERT_TRUE(eventually([] { return contains(page_text("feishu"), "待回复"); })) << page_text("feishu");
    EXPECT_TRUE(eventually([] { return contains(page_text("feishu"), "lark-cli 配好了吗？"); })) << page_text("feishu");
    EXPECT_TRUE(eventually([] { return shell_children().empty(); }, 10s)) << shell_children().size();
    screenshot("feishu", "x11-feishu-chats");
}

}  // namespace
}  // namespace murmo::test::feishu_desktop

namespace {

// The program's start-up owns the main thread (GTK); the test runs on a driver thread once
// the application is built, and ends the application when it is done.
int run_tests(int argc, char** argv) {
    using namespace murmo;
    testing::InitGoogleTest(&argc, argv);

    test::TempDir root;
    test::use_private_home(root.path());
    setenv("SHELL", "/bin/bash", 1);
    test::FakeLarkCli lark_cli(root.path() / "tools");
    lark_cli.set_rules(Json::array({test::FakeLarkCli::answer({"auth", "status"}, R"({"identity":"bot"})")}));
    setenv("PATH", test::path_with(lark_cli.dir()).c_str(), 1);
    test::feishu_desktop::lark_cli = &lark_cli;

    return test::program::run_tests_in_program();
}

}  // namespace

// Ends with the tests' status without exit handlers, as the program does: its threads may still run.
int main(int argc, char** argv) { murmo::base::end_process(run_tests(argc, argv)); }
