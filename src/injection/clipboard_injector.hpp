#pragma once
// Puts text into the application that had the focus by way of the clipboard: save what the
// clipboard offers, write the text, bring the target back to the front, press Control+V on
// the main thread, and put the saved content back once the target has taken the text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "framework/app.hpp"
#include "platform/key_events/key_events.hpp"
#include "platform/workspace/workspace.hpp"

namespace murmo::injection::clipboard_injector {

// The desktop pieces the paste uses; tests put fakes in.
struct PasteEnvironment {
    platform::key_events::KeySourceFactory make_source;
    // nullptr when there is no display to bring the target back on.
    std::shared_ptr<platform::workspace::Workspace> workspace;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long the worker waits for the main thread to answer the keystroke.
    std::chrono::milliseconds reply_limit{5000};
};

// The installed desktop layers.
PasteEnvironment desktop_environment();

// The clipboard's text; nullopt when it holds none or cannot be read.
std::optional<std::string> read_clipboard(framework::App& app);

// Blocking; call off the main thread. target_pid 0 or less: no target to bring back.
VoidResult inject_via_clipboard(const std::string& text, framework::App& app, std::int32_t target_pid);
VoidResult inject_via_clipboard(const std::string& text, framework::App& app, std::int32_t target_pid,
                                const PasteEnvironment& environment);

// Waits (at most 25 reads) until the clipboard reads back the text.
void wait_clipboard_ready(framework::ClipboardPlugin& clipboard, const std::string& text,
                          const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace murmo::injection::clipboard_injector
