#pragma once

#include "framework/app.hpp"

namespace murmo::lib {

// Registers every command of the program with its mode.
void register_commands(framework::App& app);

}  // namespace murmo::lib
