#pragma once
// The memory section of the chat system prompt.

#include <optional>
#include <string>

#include "memory/types.hpp"

namespace murmo::memory {

inline constexpr std::size_t kIndexLimit = 50;

// Profile section (core entries), index section (the 50 most recently used extended
// entries) and the guide, joined by blank lines; none when the store is empty.
std::optional<std::string> build_memory_hint(const MemoryStore& store);

}  // namespace murmo::memory
