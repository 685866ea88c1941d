/*
 * Collects what is known about the user's surroundings and turns it into a short prompt section.
 * The shorter capture fetches the desktop layers and passes them to the longer one, which fills
 * the fields it can. chat_hint then writes a line for the application or window and one for the
 * selection, cutting long selections by character.
 */
#include "context/window_context.hpp"

#include <vector>

#include "platform/accessibility/accessibility.hpp"
#include "platform/workspace/workspace.hpp"

namespace murmo::context {

namespace {

// Counted in UTF-8 code points, not bytes: 500 three-byte characters keep 1500 bytes.
constexpr std::size_t kMaxSelectionChars = 500;

// The first `count` characters and the number of characters there were.
std::pair<std::string_view, std::size_t> first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes don't start a character, so the cut can't fall inside one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached at the start of the first character beyond the limit. With count 2 and a text of
        // one, three and one bytes, the third character starts at byte 4, giving a 4-byte view and
        // a total of 3.
        if (seen == count) cut = std::min(cut, i);
        ++seen;
    }
    return {text.substr(0, cut), seen};
}

}  // namespace

std::optional<std::string> WindowContext::chat_hint() const {
    std::vector<std::string> lines;
    if (!app_name.empty() && window_title.empty()) lines.push_back("- 应用：" + app_name);
    if (!app_name.empty() && !window_title.empty()) lines.push_back("- 应用：" + app_name + "（" + window_title + "）");
    if (app_name.empty() && !window_title.empty()) lines.push_back("- 窗口：" + window_title);
    if (selected_text && !selected_text->empty()) {
        auto [kept, total] = first_chars(*selected_text, kMaxSelectionChars);
        std::string shown(kept);
        // Exactly 500 characters stay unmarked; from 501 on, the ellipsis shows that text was
        // dropped.
        if (total > kMaxSelectionChars) shown += "…";
        lines.push_back("- 选中文本：" + shown);
    }
    if (lines.empty()) return std::nullopt;
    std::string hint = "## 当前上下文";
    for (const auto& line : lines) hint += "\n" + line;
    return hint;
}

WindowContext capture(std::int32_t pid, bool with_selection) {
    auto workspace = platform::workspace::current();
    auto accessibility = platform::accessibility::current();
    // The locals keep hold of both layers until the inner call, which takes plain pointers, has
    // returned.
    return capture(pid, with_selection, workspace.get(), accessibility.get());
}

// Either layer may be null, and the fields it would fill then stay empty.
WindowContext capture(std::int32_t pid, bool with_selection, platform::workspace::Workspace* workspace,
                      platform::accessibility::Accessibility* accessibility) {
    WindowContext context;
    if (pid < 1) return context;
    if (workspace != nullptr) {
        // The application in front now, which may no longer be the target.
        context.app_name = workspace->frontmost_application_name();
        context.window_title = workspace->window_title(pid);
    }
    if (with_selection && accessibility != nullptr) {
        auto selected = accessibility->selected_text(pid);
        if (selected && !selected->empty()) context.selected_text = std::move(selected);
    }
    return context;
}

}  // namespace murmo::context
