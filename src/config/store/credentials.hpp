#pragma once
// The two credentials at rest, ai.apiKey and volcAsr.accessToken: which keychain entries
// hold them, and the keychain work that a change of the live document leaves.
//
// A keychain call may wait for the user (an unlock prompt), and nobody may wait for it
// while holding the settings lock. So a change runs in three steps: `begin`, under the
// settings lock, notes the work and leaves each credential concerned at the value the
// keychain still holds; `run`, without the lock, makes the keychain calls; `settle`, under
// the lock again, puts in what the keychain kept. Each piece of work gets a ticket, and
// only the newest ticket of a credential may run or change the live document: a slow
// keychain call never overwrites what a later update asked for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/types/app_config.hpp"
#include "error/app_error.hpp"

namespace murmo::config::store {

// The entry holding ai.apiKey: the provider's name, or none when that name is one of the
// sign-in tokens' (the key is then not kept at all).
std::optional<std::string> api_key_entry(const AiProviderConfig& ai);
// The entry holding volcAsr.accessToken.
std::string access_token_entry();

// The two credentials of a document, noted before a change.
struct CredentialValues {
    std::string api_key;
    std::string access_token;

    static CredentialValues of(const AppConfig& config);
};

enum class Credential { ApiKey, AccessToken };

struct CredentialWork {
    Credential credential;
    std::string entry;
    std::string value;  // kept under the entry; empty: the entry is removed
    std::uint64_t ticket = 0;
    bool ran = false;
    std::optional<AppError> refusal{};  // what the keychain answered, when it refused
};

class CredentialUpdate {
public:
    // The work after `live` changed from `before`: a credential that is set and not known
    // to be in the keychain already is kept, one that was cleared is removed. Each of them
    // goes back to its value from before until `settle`.
    static CredentialUpdate begin(AppConfig& live, const CredentialValues& before);
    // The work for a document saved as it stands: its credentials not yet kept.
    static CredentialUpdate for_saving(const AppConfig& document);

    bool empty() const { return work_.empty(); }

    // The keychain calls, one piece of work after another in the whole process.
    void run();
    // Puts each credential the keychain took into the live document, unless newer work for
    // it came since. A refused one stays at the value the keychain is known to hold, or
    // becomes empty when that is not known. Answers the refusals (see `refusal`).
    std::optional<AppError> settle(AppConfig& live) const;
    // Every refusal as one error that names each credential and gives the keychain's text.
    std::optional<AppError> refusal() const;

private:
    std::vector<CredentialWork> work_;
};

}  // namespace murmo::config::store
