/*
 * Keeps a table from command name to mode and handler, and answers each call through it. invoke()
 * copies the entry and the capability check under the mutex and releases it before calling either,
 * so a handler may call back into the router without deadlocking. A refusal or an unknown name is
 * answered at once; otherwise run_handler() turns the handler's outcome into the reply, here or in
 * a spawned task.
 */
#include "framework/router.hpp"

#include <fmt/format.h>

#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework {

namespace {

Reply run_handler(App& app, const InvokeRequest& request, const CommandHandler& handler) {
    CommandContext context(app, request);
    CommandOutcome outcome = handler(context);
    if (outcome) return std::move(*outcome);
    return std::unexpected(outcome.error().text());
}

}  // namespace

bool is_framework_command(const std::string& name) { return name.starts_with("plugin:"); }

void CommandRouter::add(std::string name, CommandMode mode, CommandHandler handler) {
    std::lock_guard lock(mutex_);
    // A name added twice keeps the later mode and handler; a call that has already copied the old
    // entry finishes with that one.
    commands_.insert_or_assign(std::move(name), CommandEntry{mode, std::move(handler)});
}

bool CommandRouter::contains(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return commands_.contains(name);
}

std::optional<CommandMode> CommandRouter::mode_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = commands_.find(name);
    if (found == commands_.end()) return std::nullopt;
    return found->second.mode;
}

std::vector<std::string> CommandRouter::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& [name, entry] : commands_) all.push_back(name);
    return all;
}

void CommandRouter::set_capability_check(CapabilityCheck check) {
    std::lock_guard lock(mutex_);
    capability_check_ = std::move(check);
}

void CommandRouter::invoke(App& app, InvokeRequest request, Resolver resolve) const {
    std::optional<CommandEntry> entry;
    CapabilityCheck check;
    {
        std::lock_guard lock(mutex_);
        if (auto found = commands_.find(request.command); found != commands_.end()) entry = found->second;
        check = capability_check_;
    }
    // A framework command the window may not call is refused whether or not this build
    // implements it.
    if (is_framework_command(request.command) && check) {
        if (auto refusal = check(request.window_label, request.command)) {
            resolve(std::unexpected(*refusal));
            return;
        }
    }
    if (!entry) {
        resolve(std::unexpected(fmt::format("Command {} not found", request.command)));
        return;
    }
    if (entry->mode == CommandMode::Main) {
        // In this mode the reply is given before invoke() returns, so a slow handler holds up the
        // calling thread.
        resolve(run_handler(app, request, entry->handler));
        return;
    }
    // The task can outlive this call, so it owns the request, handler and resolver; `app` is held
    // by reference and must outlive the task.
    runtime::spawn([&app, request = std::move(request), handler = std::move(entry->handler),
                    resolve = std::move(resolve)] { resolve(run_handler(app, request, handler)); });
}

}  // namespace murmo::framework
