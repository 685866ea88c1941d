#pragma once
// Which X11 keysyms a shortcut's key stands for. A character key is its Latin-1 keysym (a
// letter in its lower-case form); a generic modifier as the key stands for both its keys.

#include <vector>

#include "platform/global_shortcuts/accelerator.hpp"

namespace murmo::platform::global_shortcuts {

// The keysyms (X11 KeySym values); empty when the name has none.
std::vector<unsigned long> x11_keysyms(const Accelerator& accelerator);

}  // namespace murmo::platform::global_shortcuts
