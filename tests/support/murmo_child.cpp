#include "support/murmo_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace murmo::test {

std::string ChildEnd::describe() const {
    if (exit_status) return "exit status " + std::to_string(*exit_status);
    if (signal) return "signal " + std::to_string(*signal) + " (" + strsignal(*signal) + ")";
    return "no end";
}

std::optional<ChildEnd> wait_child_end(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) return ChildEnd{.exit_status = WEXITSTATUS(status), .signal = std::nullopt};
            return ChildEnd{.exit_status = std::nullopt, .signal = WTERMSIG(status)};
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> murmo_child_environment(const std::filesystem::path& root, const std::string& log_filter,
                                                 MurmoChildOptions options) {
    std::vector<std::string> variables = {"HOME=" + (root / "home").string(),
                                          "XDG_DATA_HOME=" + (root / "data").string(),
                                          "XDG_CONFIG_HOME=" + (root / "config").string(),
                                          "XDG_CACHE_HOME=" + (root / "cache").string(),
                                          "NO_COLOR=1",
                                          "MURMO_LOG=" + log_filter};
    if (!options.accessibility_bridge) variables.emplace_back("NO_AT_BRIDGE=1");
    // The display and the session bus come from the test's environment.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("MURMO_LOG=") &&
            !text.starts_with("NO_AT_BRIDGE=")) {
            variables.emplace_back(text);
        }
    }
    return variables;
}

MurmoChild::MurmoChild(const std::filesystem::path& executable, const std::filesystem::path& root,
                       const std::string& log_name, const std::string& log_filter, MurmoChildOptions options) {
    auto variables = murmo_child_environment(root, log_filter, options);
    std::filesystem::create_directories(root / "home");
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto log_path = (root / log_name).string();
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

MurmoChild::~MurmoChild() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> MurmoChild::wait_exit(std::chrono::seconds timeout) {
    auto end = wait_end(timeout);
    if (!end) return std::nullopt;
    return end->exit_status ? *end->exit_status : 128 + *end->signal;
}

std::optional<ChildEnd> MurmoChild::wait_end(std::chrono::seconds timeout) {
    if (exited_ || pid_ <= 0) return std::nullopt;
    auto end = wait_child_end(pid_, timeout);
    exited_ = end.has_value();
    return end;
}

}  // namespace murmo::test
