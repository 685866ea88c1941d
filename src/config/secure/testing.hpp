#pragma once
// Hooks for tests only: the store's state is process-wide and set-once by design.

namespace murmo::config::secure::testing {

// Forgets the cached map (the next read asks the keychain again).
void clear_cache();
// Back to the state at process start: no account scope, no cache, default keychain.
void reset_process_state();

}  // namespace murmo::config::secure::testing
