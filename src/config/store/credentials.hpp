#pragma once
// The two credentials at rest, ai.apiKey and volcAsr.accessToken: which keychain entries
// hold them, and the keychain work that a change of the live document leaves.
//
// A keychain call may wait for the user (an unlock prompt), and nobody may wait for it
// while holding the settings lock. So a change runs in three steps: `begin`, under the
// settings lock, notes the work and takes its write turn (secure/write_order.hpp), leaving
// each credential concerned at the value the keychain still holds; `run`, without the lock,
// waits for the turn and makes the keychain calls; `settle`, under the lock again, puts in
// what the keychain kept. Only a change of a credential makes work: a save that leaves both
// as they were never calls the keychain and never waits for it. Each piece of work also gets
// a ticket, and only the newest ticket of a credential's entry may run or change the live
// document.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/secure/write_order.hpp"
#include "config/types/app_config.hpp"
#include "error/app_error.hpp"

namespace murmo::config::store {

// The entry holding ai.apiKey: the provider's name, or none when that name is one of the
// sign-in tokens' (the key is then not kept at all).
std::optional<std::string> api_key_entry(const AiProviderConfig& ai);
// The entry holding volcAsr.accessToken.
std::string access_token_entry();

// The two credentials of a document, and where the API key is kept, noted before a change.
struct CredentialValues {
    std::optional<std::string> api_key_entry;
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

// What the live document holds while the keychain works on a change.
enum class WhileWaiting {
    KeptValue,  // the value from before, until `settle` (pages that send it back change nothing)
    NewValue,   // the new one at once (nobody settles: the work runs in the background)
};

class CredentialUpdate {
public:
    CredentialUpdate() = default;
    CredentialUpdate(CredentialUpdate&&) = default;
    CredentialUpdate& operator=(CredentialUpdate&&) = default;

    // The work after `live` changed from `before`: a credential whose value or entry changed
    // is kept under its entry (unless the keychain is known to hold it there), one that was
    // cleared is removed; one left as it was makes no work.
    static CredentialUpdate begin(AppConfig& live, const CredentialValues& before,
                                  WhileWaiting shown = WhileWaiting::KeptValue);

    bool empty() const { return work_.empty(); }

    // Waits for the write turn and makes the keychain calls.
    void run();
    // Puts each credential the keychain took into the live document, unless newer work for
    // it came since. A refused one stays at the value the keychain is known to hold, or
    // becomes empty when that is not known. Answers the refusals (see `refusal`).
    std::optional<AppError> settle(AppConfig& live) const;
    // Every refusal as one error that names each credential and gives the keychain's text.
    std::optional<AppError> refusal() const;
    // Runs the work on the blocking pool; nobody waits, a refusal is logged.
    void run_in_background() &&;

private:
    std::vector<CredentialWork> work_;
    secure::WriteTurn turn_;
};

// Notes the credentials that the settings file just loaded from the folder held in the clear
// (an older version wrote them there).
void note_clear_credentials(const std::filesystem::path& app_data_dir, const AppConfig& loaded);

// The credentials as the settings file of the folder receives them: empty, except one that
// the file held in the clear and the keychain has not taken yet, which is written back as it
// was so that a keychain that refuses it cannot make it lost. The first time, such a
// credential is handed to the keychain in the background; nobody waits for it. A credential
// changed since the load is the user's new one and is never written.
CredentialValues credentials_at_rest(const std::filesystem::path& app_data_dir, const AppConfig& document);

}  // namespace murmo::config::store
