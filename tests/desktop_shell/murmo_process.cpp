#include "murmo_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "support/test_env.hpp"

extern char** environ;

namespace murmo::test::desktop_shell {

using namespace std::chrono_literals;

MurmoProcess::MurmoProcess(const std::filesystem::path& root) : root_(root) {
    std::vector<std::string> variables = {"HOME=" + (root / "home").string(),
                                          "XDG_DATA_HOME=" + (root / "data").string(),
                                          "XDG_CONFIG_HOME=" + (root / "config").string(),
                                          "XDG_CACHE_HOME=" + (root / "cache").string(), "NO_COLOR=1",
                                          "MURMO_LOG=murmo_lib=info", "NO_AT_BRIDGE=1"};
    // The display and the session bus come from the test's environment.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("MURMO_LOG=")) {
            variables.emplace_back(text);
        }
    }
    std::filesystem::create_directories(root / "home");
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto log_path = (root / "murmo.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(MURMO_EXECUTABLE), nullptr};
    if (posix_spawn(&pid_, MURMO_EXECUTABLE, &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

MurmoProcess::~MurmoProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string MurmoProcess::log() const { return read_file(root_ / "murmo.log"); }

std::filesystem::path MurmoProcess::data_dir() const { return root_ / "data" / "com.murmo.app"; }

std::optional<int> MurmoProcess::wait_exit(std::chrono::seconds timeout) {
    if (exited_ || pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::vector<std::string> visible_windows_of(pid_t pid, const std::string& title_pattern) {
    auto command =
        "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + title_pattern + "' 2>/dev/null";
    std::vector<std::string> windows;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) windows.push_back(line);
        }
        pclose(pipe);
    }
    return windows;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

}  // namespace murmo::test::desktop_shell
