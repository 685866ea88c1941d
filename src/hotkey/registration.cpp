#include "hotkey/registration.hpp"

#include "base/logging.hpp"

namespace murmo::hotkey {

std::optional<std::string> do_register_hotkeys(framework::App&, const config::HotkeyConfig&) {
    log::debug("murmo_lib::hotkey", "Global hotkeys are not available in this build");
    return std::nullopt;
}

}  // namespace murmo::hotkey
