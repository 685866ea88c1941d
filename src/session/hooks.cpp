/*
 * Holds one process-wide set of desktop hooks behind a mutex. It starts out with the platform's
 * own functions, and installing a set replaces all three, with defaults filling the gaps. Readers
 * get a copy.
 */
#include "session/hooks.hpp"

#include <mutex>

#include "platform/workspace/workspace.hpp"

namespace murmo::session {

namespace {

DesktopHooks defaults() {
    DesktopHooks hooks;
    hooks.frontmost_pid = [] { return platform::workspace::frontmost_pid(); };
    hooks.capture_context = [](std::int32_t pid, bool with_selection) { return context::capture(pid, with_selection); };
    // The default host lives for the whole process; the pointer does not own it.
    hooks.audio_host = [] {
        return std::shared_ptr<platform::audio_input::AudioHost>(&platform::audio_input::default_host(),
                                                                 [](platform::audio_input::AudioHost*) {});
    };
    return hooks;
}

std::mutex& hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}

DesktopHooks& installed() {
    // Built on first use; the reference is to be used only while hooks_mutex() is held.
    static DesktopHooks hooks = defaults();
    return hooks;
}

}  // namespace

void set_desktop_hooks(DesktopHooks hooks) {
    auto fallback = defaults();
    std::lock_guard lock(hooks_mutex());
    auto& current = installed();
    // Setting only audio_host, for example, also puts the default pid and context hooks back, even
    // if fakes were installed before.
    current.frontmost_pid = hooks.frontmost_pid ? std::move(hooks.frontmost_pid) : std::move(fallback.frontmost_pid);
    current.capture_context =
        hooks.capture_context ? std::move(hooks.capture_context) : std::move(fallback.capture_context);
    current.audio_host = hooks.audio_host ? std::move(hooks.audio_host) : std::move(fallback.audio_host);
}

DesktopHooks desktop_hooks() {
    std::lock_guard lock(hooks_mutex());
    // The copy is made under the lock, so callers run the hooks without holding it.
    return installed();
}

}  // namespace murmo::session
