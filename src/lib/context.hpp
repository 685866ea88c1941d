#pragma once

#include "base/identity.hpp"
#include "framework/app.hpp"

namespace murmo::lib {

using base::kDescription;
using base::kIdentifier;
using base::kProductName;
using base::kVersion;

// The application's description: identity, the window table (six windows made at start,
// "feishu" made on demand) and the framework commands the pages may call.
framework::Context generate_context();

// The window record of one label from the table; nullopt for a label it does not hold.
std::optional<framework::WindowConfig> window_config(const framework::Context& context, std::string_view label);

}  // namespace murmo::lib
