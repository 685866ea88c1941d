#pragma once
// What a session start takes from the desktop: the frontmost application, its window
// context and the audio host capture opens. By default these are the desktop layers the
// program installed at start-up (none installed: pid 0 and an empty context) and the
// platform's default audio host; tests install fakes.

#include <cstdint>
#include <functional>
#include <memory>

#include "context/window_context.hpp"
#include "platform/audio_input/audio_input.hpp"

namespace murmo::session {

struct DesktopHooks {
    // The process id of the frontmost application; 0 when it cannot be told.
    std::function<std::int32_t()> frontmost_pid;
    // The window context of that application; the selected text only when asked for.
    std::function<context::WindowContext(std::int32_t pid, bool with_selection)> capture_context;
    std::function<std::shared_ptr<platform::audio_input::AudioHost>()> audio_host;
};

// Installs the hooks that are set; the others go back to their defaults.
void set_desktop_hooks(DesktopHooks hooks);
// The hooks in force, every one set.
DesktopHooks desktop_hooks();

}  // namespace murmo::session
