#pragma once

#include <optional>
#include <string>

namespace murmo::context {

// The focused application's name, window title and selected text.
struct WindowContext {
    std::string app_name;
    std::optional<std::string> window_title;
    std::optional<std::string> selected_text;
    bool operator==(const WindowContext&) const = default;
};

}  // namespace murmo::context
