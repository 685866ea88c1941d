#include "lib/setup.hpp"

namespace murmo::lib {

std::expected<void, std::string> setup_hook(framework::App&) { return {}; }

}  // namespace murmo::lib
