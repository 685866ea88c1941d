#pragma once
// The secret store: the sign-in tokens and the user's service credentials, kept in one
// keychain item as a JSON map of name → secret, with a process-wide copy of the map.
//
// Once the copy is filled it is trusted completely: reads do not touch the keychain again
// until the last secret has been deleted. Writes (set, delete) are serialised by one
// process-wide lock held across the whole read-modify-write, so two writers never lose
// each other's change. Every failure is AppError::Config with one of the keychain texts.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/secure/secret_map.hpp"
#include "error/app_error.hpp"
#include "platform/keychain/keychain.hpp"

namespace murmo::config::secure {

struct SecretEntry {
    std::string_view name;
    std::string_view value;
};

inline constexpr std::string_view SERVICE = "murmo";
// The account used until init_keychain_scope has run.
inline constexpr std::string_view FALLBACK_ACCOUNT = "credentials";

// Names of the secrets other modules keep here.
inline constexpr std::string_view OAUTH_ACCESS_TOKEN = "oauth_access_token";
inline constexpr std::string_view OAUTH_REFRESH_TOKEN = "oauth_refresh_token";
// Where the settings store keeps volcAsr.accessToken.
inline constexpr std::string_view VOLC_ASR_ACCESS_TOKEN = "volc_asr_access_token";

// Names that belong to sign-in and the settings store; the front end may neither read nor
// write them through the secret commands, and ai.provider must not name them.
bool is_reserved_secret_name(std::string_view name);

// Sets the account to "{identifier}.credentials". Only the first call counts.
void init_keychain_scope(std::string_view identifier);
// The account every query uses now.
std::string credentials_account();
// Service and account of the one item.
platform::keychain::ItemQuery base_query();

// The keychain used from now on (the Secret Service unless a test installs a fake).
void install_keychain(std::shared_ptr<platform::keychain::Keychain> keychain);

Result<SecretMap> read_map();
// The secret's value, or none when the name is absent.
Result<std::optional<std::string>> get_api_key(std::string_view name);
VoidResult set_api_key(std::string_view name, std::string_view value);
// Several secrets in one write of the item: afterwards either all of them are stored or, on
// failure, none of them (secrets that belong together, such as a sign-in's two tokens).
VoidResult set_api_keys(std::span<const SecretEntry> entries);
VoidResult delete_api_key(std::string_view name);
// Several secrets removed in one write of the item: afterwards all of them are gone or, on
// failure, none (a sign-in's two tokens). Unlike delete_api_key, a locked keychain is asked
// to unlock: a sign-out must not stop at a locked keyring without the user having a say.
VoidResult delete_api_keys(std::span<const std::string_view> names);
// Replaces the process-wide copy.
void store_cache(SecretMap map);
// Whether the process-wide copy is filled and holds exactly this value under the name.
// Never touches the keychain, so it answers at once even while a prompt is open.
bool cache_holds(std::string_view name, std::string_view value);

// Writes the map without prompting: "Keychain write blocked: OSStatus {}" when the
// keychain would need the user.
VoidResult write_credentials_silent(const SecretMap& map);

}  // namespace murmo::config::secure
