#pragma once

#include <atomic>

namespace murmo::auth {

// Raised when the application is asked to exit; every later sign-in starts its cancel flag
// from it, so a sign-in never outlives the request to quit.
inline std::atomic<bool> AUTH_LOGIN_CANCEL_ON_EXIT{false};

}  // namespace murmo::auth
