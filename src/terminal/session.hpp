#pragma once
// Temporary stand-in until the terminal module lands.
#include <memory>
namespace murmo::terminal {
struct TermSlot {};
using TermHandle = std::shared_ptr<TermSlot>;
inline TermHandle new_term_handle() { return std::make_shared<TermSlot>(); }
}  // namespace murmo::terminal
