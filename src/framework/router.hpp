#pragma once
// Maps command names to handlers and runs each call in its mode: at once on the main thread,
// or as a task on the worker pool. Framework commands ("plugin:…") are checked against the
// calling window's capabilities first.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/command.hpp"

namespace murmo::framework {

class CommandContext;
using CommandHandler = std::function<CommandOutcome(CommandContext&)>;

struct CommandEntry {
    CommandMode mode = CommandMode::Async;
    CommandHandler handler;
};

// Returns a refusal text when the window may not call the framework command.
using CapabilityCheck = std::function<std::optional<std::string>(const std::string& label, const std::string& command)>;

class CommandRouter {
public:
    void add(std::string name, CommandMode mode, CommandHandler handler);
    bool contains(const std::string& name) const;
    std::optional<CommandMode> mode_of(const std::string& name) const;
    std::vector<std::string> names() const;

    void set_capability_check(CapabilityCheck check);

    // Called on the main thread for every invocation; exactly one reply reaches the resolver.
    void invoke(App& app, InvokeRequest request, Resolver resolve) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, CommandEntry, std::less<>> commands_;
    CapabilityCheck capability_check_;
};

bool is_framework_command(const std::string& name);

}  // namespace murmo::framework
