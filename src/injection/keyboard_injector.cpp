/*
 * Splits the text at line feeds and sends it through one key event source: the pieces between them
 * as typed text, the line feeds as Return clicks. The first failure ends the work with an error
 * naming the step, and what was typed before it stays in the target.
 */
#include "injection/keyboard_injector.hpp"

#include <fmt/format.h>

namespace murmo::injection::keyboard_injector {

using platform::key_events::Key;

VoidResult inject_via_keyboard(const std::string& text) {
    return inject_via_keyboard(text, [] { return platform::key_events::make_source(); });
}

VoidResult inject_via_keyboard(const std::string& text, const platform::key_events::KeySourceFactory& make_source) {
    auto source = make_source();
    if (!source) return fail(AppError::injection(fmt::format("Failed to create key event source: {}", source.error())));
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        // "ab\n\ncd" gives "ab", an empty piece and "cd", with two Returns. After a final line
        // feed `start` equals the text's size, which substr accepts, so the last piece is empty
        // and nothing more is typed.
        auto piece = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            if (auto typed = (*source)->type_text(piece); !typed) {
                return fail(AppError::injection(fmt::format("Failed to inject text: {}", typed.error())));
            }
        }
        if (end == std::string::npos) return {};
        if (auto clicked = (*source)->click(Key::Return); !clicked) {
            return fail(AppError::injection(fmt::format("Failed to inject newline: {}", clicked.error())));
        }
        start = end + 1;
    }
}

}  // namespace murmo::injection::keyboard_injector
