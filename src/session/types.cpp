#include "session/types.hpp"

namespace murmo::session {

std::string_view to_string(SessionState state) {
    switch (state) {
        case SessionState::Idle: return "idle";
        case SessionState::Recording: return "recording";
        case SessionState::Processing: return "processing";
        case SessionState::Polishing: return "polishing";
        case SessionState::Ready: return "ready";
        case SessionState::Injecting: return "injecting";
    }
    return "idle";
}

}  // namespace murmo::session
