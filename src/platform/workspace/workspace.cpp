/*
 * Keeps the process's one Workspace behind a mutex. Callers get their own shared_ptr, so the
 * workspace is used outside the lock and stays alive even if install replaces it during a call.
 */
#include "platform/workspace/workspace.hpp"

#include <mutex>

namespace murmo::platform::workspace {

namespace {

std::mutex installed_mutex;
std::shared_ptr<Workspace>& installed() {
    static std::shared_ptr<Workspace> workspace;
    return workspace;
}

}  // namespace

void install(std::shared_ptr<Workspace> workspace) {
    std::lock_guard lock(installed_mutex);
    installed() = std::move(workspace);
}

std::shared_ptr<Workspace> current() {
    std::lock_guard lock(installed_mutex);
    return installed();
}

std::int32_t frontmost_pid() {
    auto workspace = current();
    return workspace ? workspace->frontmost_pid() : 0;
}

}  // namespace murmo::platform::workspace
