#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace murmo::lib {

struct CommandRow {
    std::string name;
    framework::CommandMode mode;
    framework::CommandHandler handler;
};

// Every command of the program with its mode, one row each.
std::vector<CommandRow> command_rows();

// Registers every command of the program with its mode.
void register_commands(framework::App& app);

}  // namespace murmo::lib
