#pragma once
// The front end's two secret commands. They reach any secret by name except the reserved
// ones: the sign-in tokens and the settings store's own credential stay out of any
// window's reach.

#include "framework/command_context.hpp"

namespace murmo::config::secure::commands {

// `provider`: the secret's name. The value as a string, or null when absent.
framework::CommandOutcome get_api_key(framework::CommandContext& context);
// `provider`: the secret's name, `key`: its value. null.
framework::CommandOutcome set_api_key(framework::CommandContext& context);

}  // namespace murmo::config::secure::commands
