#pragma once

#include "framework/app.hpp"

namespace murmo::lib {

inline constexpr const char* kIdentifier = "com.murmo.app";
inline constexpr const char* kProductName = "murmo";
inline constexpr const char* kVersion = "0.1.2";

// The application's description: identity and window table.
framework::Context generate_context();

}  // namespace murmo::lib
