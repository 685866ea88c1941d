#pragma once
// The application state every command receives once the set-up hook has published it.
// Its slots are filled in as the subsystems that own them land.

namespace murmo::state {

struct AppState {};

}  // namespace murmo::state
