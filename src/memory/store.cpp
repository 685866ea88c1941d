#include "memory/store.hpp"

namespace murmo::memory {

MemoryStore load(const std::filesystem::path&) { return {}; }

}  // namespace murmo::memory
