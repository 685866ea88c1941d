#pragma once

#include <string>

namespace murmo::base {

// A random version-4 UUID as 36 lower-case hexadecimal digits and hyphens
// ("1b4e28ba-2fa1-4d2e-8b3c-...").
std::string new_uuid_v4();

}  // namespace murmo::base
