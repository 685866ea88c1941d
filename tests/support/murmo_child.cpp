#include "support/murmo_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace murmo::test {

MurmoChild::MurmoChild(const std::filesystem::path& executable, const std::filesystem::path& root,
                       const std::string& log_name, const std::string& log_filter, MurmoChildOptions options) {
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
    if (exited_ || pid_ <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

}  // namespace murmo::test
