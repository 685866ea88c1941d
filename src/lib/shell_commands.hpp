#pragma once
// The commands that belong to the shell itself: quitting, the readiness probe and the
// window controls of the floating panel and the chat window.

#include "framework/command_context.hpp"

namespace murmo::lib {

framework::CommandOutcome app_exit(framework::CommandContext& context);
framework::CommandOutcome app_is_ready(framework::CommandContext& context);
framework::CommandOutcome hide_floating(framework::CommandContext& context);
framework::CommandOutcome floating_activate(framework::CommandContext& context);
framework::CommandOutcome floating_deactivate(framework::CommandContext& context);
framework::CommandOutcome show_floating_noactivate(framework::CommandContext& context);

}  // namespace murmo::lib
