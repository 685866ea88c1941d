#pragma once
// Where the user is working when a session starts: the application in front, the target's
// window title and, for a chat, the text selected there. Plain data for the prompts; never
// stored or sent to the pages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace murmo::platform::workspace {
class Workspace;
}
namespace murmo::platform::accessibility {
class Accessibility;
}

namespace murmo::context {

struct WindowContext {
    // The frontmost application's name at capture time ("" when unknown).
    std::string app_name;
    // The title of the target's focused window ("" when it has none or it cannot be read).
    std::string window_title;
    // The selection in the target's focused element: only when asked for and not empty.
    std::optional<std::string> selected_text;
    bool operator==(const WindowContext&) const = default;

    // The chat prompt's section about this context; nullopt when there is nothing to say.
    std::optional<std::string> chat_hint() const;
};

// Reads the context of the target process from the installed desktop layers. A pid below 1
// gives an empty context without asking anything; whatever cannot be read stays empty.
WindowContext capture(std::int32_t pid, bool with_selection);
WindowContext capture(std::int32_t pid, bool with_selection, platform::workspace::Workspace* workspace,
                      platform::accessibility::Accessibility* accessibility);

}  // namespace murmo::context
