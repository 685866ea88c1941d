#pragma once
// Text that the system reads as a C string (a path, a working folder, a program argument,
// an environment value, a URL, a header) ends at its first NUL. A text from outside that
// holds one would make the system act on a shorter text than the one shown, checked or
// approved, so every such text is refused here before anything is done with it.

#include <optional>
#include <string>
#include <string_view>

namespace murmo::base {

bool holds_nul(std::string_view text);

// "Invalid {what}: contains a NUL character" when the text holds a NUL, else none.
std::optional<std::string> nul_refusal(std::string_view what, std::string_view text);

}  // namespace murmo::base
