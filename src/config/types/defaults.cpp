/*
 * Defines fixed default strings for settings, each returned as a fresh std::string that the caller
 * owns; no state is read, so call order does not matter.
 */
#include "config/types/preference_sections.hpp"
#include "config/types/profile_sections.hpp"
#include "config/types/service_sections.hpp"

namespace murmo::config {
inline namespace types {

std::string default_stt_provider() { return "volc"; }
std::string default_volc_resource_id() { return "volc.seedasr.sauc.duration"; }
std::string default_auth_provider() { return "vurn"; }
std::string default_relationship() { return "colleague"; }
std::string default_tone() { return "formal"; }

}  // namespace types
}  // namespace murmo::config
