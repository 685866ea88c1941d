/*
 * Runs the program in an isolated environment, observes how it ends and gathers stacks when it
 * hangs. The environment is built first and handed to posix_spawn, with output and errors going to
 * one log. Both wait methods go through wait_child_end, which reaps the process, and they share a
 * flag that keeps the destructor from killing a pid that is gone. The stack report works on its
 * own from a pid, using /proc and gdb.
 */
#include "support/murmo_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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
        // WNOHANG makes this a poll, and a match reaps the child, so its end can be collected only
        // once. The deadline is checked afterwards, so even a zero timeout looks once.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) return ChildEnd{.exit_status = WEXITSTATUS(status), .signal = std::nullopt};
            return ChildEnd{.exit_status = std::nullopt, .signal = WTERMSIG(status)};
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The parent of every process, read from /proc/<pid>/stat (the name in parentheses may hold
// spaces and parentheses itself, so the fields are read after the last one).
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        // A process may vanish during the scan; its stat then reads as empty and is skipped.
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // After the last parenthesis come the state and the parent: "7 (a) b) S 1 ..." leaves " S
        // 1 ...", so 7 is stored under 1.
        if (fields >> state >> parent) children.emplace(parent, static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

std::string command_output(const std::string& command, std::size_t limit) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "(" + command + " could not be run)\n";
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Reading goes on past the limit so that the command is not stopped by a closed or full
        // pipe. With a limit of 262144 and 261000 bytes held, a chunk of 4096 adds only 1144.
        if (output.size() < limit) output.append(buffer, std::min(got, limit - output.size()));
    }
    pclose(pipe);
    if (output.size() >= limit) output += "\n(cut)\n";
    return output;
}

}  // namespace

std::string stacks_of_process_tree(pid_t pid) {
    if (pid <= 0) return "";
    auto children = children_by_parent();
    std::vector<pid_t> tree = {pid};
    // Breadth-first: the list grows while it is walked, hence an index, since push_back can
    // invalidate iterators. From 64 entries on no further process is expanded, but the children of
    // one parent are added together, so the list can end longer.
    for (std::size_t i = 0; i < tree.size() && tree.size() < 64; ++i) {
        auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    std::string stacks;
    for (pid_t process : tree) {
        std::ifstream file("/proc/" + std::to_string(process) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The arguments in cmdline are separated by NUL bytes.
        std::replace(command.begin(), command.end(), '\0', ' ');
        stacks += "\n--- stacks of process " + std::to_string(process) + ": " + command + " ---\n";
        // The debuginfod setting goes through -iex so that it applies before gdb loads symbols.
        // Standard error is merged in, so a failed attach shows up in the report.
        stacks += command_output("timeout 60 gdb -nx -batch -iex 'set debuginfod enabled off' -ex 'set pagination off' -p " +
                                     std::to_string(process) + " -ex 'info threads' -ex 'thread apply all bt' 2>&1",
                                 256 * 1024);
    }
    return stacks;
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
    auto set_here = [&](std::string_view entry) {
        // The name keeps its "=", so an extra "FOO=1" replaces an inherited "FOO=2" but not
        // "FOOBAR=2".
        auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& extra : options.extra_environment) {
            if (extra.starts_with(name)) return true;
        }
        return false;
    };
    // The display and the session bus come from the test's environment.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Inherited entries that would compete with those set above or with the extras are left
        // out, as a duplicate name leaves it open which value wins. NO_AT_BRIDGE is dropped even
        // when the bridge is wanted, since an inherited one would turn it off. All inherited XDG_
        // variables go, not just the three replaced above.
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_") && !text.starts_with("MURMO_LOG=") &&
            !text.starts_with("NO_AT_BRIDGE=") && !set_here(text)) {
            variables.emplace_back(text);
        }
    }
    variables.insert(variables.end(), options.extra_environment.begin(), options.extra_environment.end());
    return variables;
}

MurmoChild::MurmoChild(const std::filesystem::path& executable, const std::filesystem::path& root,
                       const std::string& log_name, const std::string& log_filter, MurmoChildOptions options) {
    auto variables = murmo_child_environment(root, log_filter, options);
    // This also creates `root`, without which the log could not be opened.
    std::filesystem::create_directories(root / "home");
    std::vector<char*> env;
    // The pointers refer into `variables`, which must stay unchanged until the spawn.
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto log_path = (root / log_name).string();
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The order matters: descriptor 1 is the log by now, and 2 becomes a copy of it with the same
    // file offset, so the two streams do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    // With -1 the waits return nullopt at once and the destructor does nothing.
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
    // Exactly one of the two fields is set, so without an exit status there is a signal: 11 gives
    // 139.
    return end->exit_status ? *end->exit_status : 128 + *end->signal;
}

std::optional<ChildEnd> MurmoChild::wait_end(std::chrono::seconds timeout) {
    // The end is reported once; later calls give nullopt.
    if (exited_ || pid_ <= 0) return std::nullopt;
    auto end = wait_child_end(pid_, timeout);
    // A timeout leaves the flag false, so the caller may wait again and the destructor still
    // kills.
    exited_ = end.has_value();
    return end;
}

}  // namespace murmo::test
