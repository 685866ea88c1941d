#pragma once

#include <expected>
#include <string>

#include "framework/app.hpp"

namespace murmo::lib {

// Runs once on the main thread when the event loop is ready. A failure ends the process.
std::expected<void, std::string> setup_hook(framework::App& app);

}  // namespace murmo::lib
