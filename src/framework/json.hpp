#pragma once

#include <nlohmann/json.hpp>

namespace murmo {
// A parsed JSON value: objects keep their members sorted by name in byte order; numbers
// are unsigned 64-bit, signed 64-bit or 64-bit float.
using Json = nlohmann::json;
}  // namespace murmo
