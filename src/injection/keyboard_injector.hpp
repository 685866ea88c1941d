#pragma once
// Types a text with synthetic key events: the fallback when pasting fails.

#include <string>

#include "error/app_error.hpp"
#include "platform/key_events/key_events.hpp"

namespace murmo::injection::keyboard_injector {

// Each line typed as it stands, a Return between lines; stops at the first failing key.
VoidResult inject_via_keyboard(const std::string& text);
VoidResult inject_via_keyboard(const std::string& text, const platform::key_events::KeySourceFactory& make_source);

}  // namespace murmo::injection::keyboard_injector
