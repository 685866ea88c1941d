#pragma once
// Questions about the element with the keyboard focus: does it take text, how long is its
// text, what is it. Every failure to find out has a fixed answer (focused; absent), so a
// desktop without an accessibility tree never blocks an insertion.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/accessibility/accessibility.hpp"

namespace murmo::injection::focus_check {

// The blocking queries, straight to the desktop's accessibility tree.
namespace at_spi {
bool is_text_focused();
std::optional<std::int64_t> get_text_length();
std::optional<std::string> get_text();
}  // namespace at_spi

// The same queries on the blocking pool, waited for (absent when the task fails).
std::optional<std::int64_t> get_focused_text_length();
std::optional<std::string> get_focused_text();
// The text with the element it came from, for a watcher of the user's edits.
std::optional<platform::accessibility::TextValue> get_focused_text_value();

}  // namespace murmo::injection::focus_check
