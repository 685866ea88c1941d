#include "config/store/credentials.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>
#include <memory>
#include <mutex>

#include "base/logging.hpp"
#include "config/secure/secure_store.hpp"
#include "runtime/runtime.hpp"

namespace murmo::config::store {

namespace {

constexpr const char* kTarget = "murmo_lib::config::store";

// By credential and entry: work for one provider's key never makes work for another's
// provider look outdated, as both entries are kept.
struct Tickets {
    std::mutex mutex;
    std::uint64_t last = 0;
    std::map<std::pair<Credential, std::string>, std::uint64_t, std::less<>> newest;
};

Tickets& tickets() {
    static Tickets all;
    return all;
}

std::uint64_t take_ticket(Credential credential, const std::string& entry) {
    auto& all = tickets();
    std::lock_guard lock(all.mutex);
    all.newest[{credential, entry}] = ++all.last;
    return all.last;
}

std::uint64_t newest_ticket(Credential credential, const std::string& entry) {
    auto& all = tickets();
    std::lock_guard lock(all.mutex);
    auto found = all.newest.find(std::pair{credential, entry});
    return found == all.newest.end() ? 0 : found->second;
}

bool is_newest(const CredentialWork& work) { return newest_ticket(work.credential, work.entry) == work.ticket; }

std::string& value_in(AppConfig& config, Credential credential) {
    return credential == Credential::ApiKey ? config.ai.api_key : config.volc_asr.access_token;
}

const std::string& value_in(const CredentialValues& values, Credential credential) {
    return credential == Credential::ApiKey ? values.api_key : values.access_token;
}

std::string_view name_of(Credential credential) {
    return credential == Credential::ApiKey ? "ai.apiKey" : "volcAsr.accessToken";
}

// api_key_entry without its warning, for noting what a document holds.
std::optional<std::string> quiet_api_key_entry(const AiProviderConfig& ai) {
    if (secure::is_reserved_secret_name(ai.provider)) return std::nullopt;
    return ai.provider;
}

std::vector<CredentialWork> plan(const AppConfig& after, const CredentialValues& before) {
    std::vector<CredentialWork> work;
    auto consider = [&](Credential credential, const std::optional<std::string>& entry_before,
                        const std::optional<std::string>& entry, const std::string& now) {
        const std::string& was = value_in(before, credential);
        // Left as it was: whatever the keychain holds of it, this change has nothing to do
        // there, and must not make anyone wait for it.
        if (entry == entry_before && now == was) return;
        if (!entry) {
            if (!now.empty()) log::warn(kTarget, "ai.provider names a reserved secret; the API key is not kept in the keychain");
            return;
        }
        if (!now.empty()) {
            if (!secure::cache_holds(*entry, now)) work.push_back({.credential = credential, .entry = *entry, .value = now});
            return;
        }
        // A credential the user cleared must not come back from the keychain at the next start.
        if (!was.empty() && !entry->empty()) work.push_back({.credential = credential, .entry = *entry, .value = {}});
    };
    consider(Credential::ApiKey, before.api_key_entry, quiet_api_key_entry(after.ai), after.ai.api_key);
    const auto token_entry = std::optional<std::string>(access_token_entry());
    consider(Credential::AccessToken, token_entry, token_entry, after.volc_asr.access_token);
    for (auto& piece : work) piece.ticket = take_ticket(piece.credential, piece.entry);
    return work;
}

// Where the document keeps the credential now.
std::optional<std::string> entry_in(const AppConfig& config, Credential credential) {
    return credential == Credential::ApiKey ? quiet_api_key_entry(config.ai) : std::optional(access_token_entry());
}

}  // namespace

std::optional<std::string> api_key_entry(const AiProviderConfig& ai) {
    auto entry = quiet_api_key_entry(ai);
    if (!entry) log::warn(kTarget, "ai.provider names a reserved secret; the API key is not kept in the keychain");
    return entry;
}

std::string access_token_entry() { return std::string(secure::VOLC_ASR_ACCESS_TOKEN); }

CredentialValues CredentialValues::of(const AppConfig& config) {
    return {quiet_api_key_entry(config.ai), config.ai.api_key, config.volc_asr.access_token};
}

CredentialUpdate CredentialUpdate::begin(AppConfig& live, const CredentialValues& before, WhileWaiting shown) {
    CredentialUpdate update;
    update.work_ = plan(live, before);
    if (update.work_.empty()) return update;
    update.turn_ = secure::WriteTurn::take();
    if (shown == WhileWaiting::KeptValue) {
        for (const auto& piece : update.work_) value_in(live, piece.credential) = value_in(before, piece.credential);
    }
    return update;
}

void CredentialUpdate::run() {
    auto finished = turn_.run([this]() -> VoidResult {
        for (auto& piece : work_) {
            if (!is_newest(piece)) continue;
            piece.ran = true;
            auto done =
                piece.value.empty() ? secure::delete_api_key(piece.entry) : secure::set_api_key(piece.entry, piece.value);
            if (!done) piece.refusal = std::move(done.error());
        }
        return {};
    });
    if (finished) return;
    // The turn never came: nothing reached the keychain, and each change is refused.
    for (auto& piece : work_) {
        if (!is_newest(piece)) continue;
        piece.ran = true;
        piece.refusal = finished.error();
    }
}

std::optional<AppError> CredentialUpdate::settle(AppConfig& live) const {
    for (const auto& piece : work_) {
        if (!piece.ran || !is_newest(piece)) continue;
        // The document has moved to another entry meanwhile (the user went back to another
        // provider): what it shows is that entry's key, which this work did not touch.
        if (entry_in(live, piece.credential) != piece.entry) continue;
        auto& value = value_in(live, piece.credential);
        if (!piece.refusal) {
            value = piece.value;
        } else if (!secure::cache_holds(piece.entry, value)) {
            // What the keychain holds is not known: showing the value would promise a
            // credential that the next start may not find.
            value.clear();
        }
    }
    return refusal();
}

std::optional<AppError> CredentialUpdate::refusal() const {
    std::string text;
    for (const auto& piece : work_) {
        if (!piece.refusal) continue;
        if (!text.empty()) text += "; ";
        text += fmt::format("{} could not be {} the keychain: {}", name_of(piece.credential),
                            piece.value.empty() ? "removed from" : "kept in", piece.refusal->detail());
    }
    if (text.empty()) return std::nullopt;
    return AppError::config(std::move(text));
}

void CredentialUpdate::run_in_background() && {
    if (empty()) return;
    auto update = std::make_shared<CredentialUpdate>(std::move(*this));
    runtime::spawn_blocking([update] {
        update->run();
        if (auto refused = update->refusal()) log::error(kTarget, "{}", refused->to_string());
    });
}

// --- Credentials an older settings file held in the clear ---------------------------------

namespace {

struct ClearCredential {
    Credential credential;
    std::string entry;
    std::string value;
    // The newest ticket of the credential's entry when the file was loaded: a newer one means the
    // user has changed it since, and the file's value is no longer theirs.
    std::uint64_t ticket_at_load = 0;
    enum class Kept { NotYet, Handed, Yes } kept = Kept::NotYet;
};

struct ClearCredentials {
    std::mutex mutex;
    std::map<std::filesystem::path, std::vector<ClearCredential>> by_folder;
};

ClearCredentials& clear_credentials() {
    static ClearCredentials all;
    return all;
}

void mark_kept(const std::filesystem::path& folder, Credential credential, const std::string& value) {
    auto& all = clear_credentials();
    std::lock_guard lock(all.mutex);
    for (auto& noted : all.by_folder[folder]) {
        if (noted.credential == credential && noted.value == value) noted.kept = ClearCredential::Kept::Yes;
    }
}

// Keeps a credential of the file in the keychain, in a turn of its own behind every change
// asked for so far; refusals are logged, and the file goes on holding it until it is kept.
void hand_to_keychain(const std::filesystem::path& folder, const ClearCredential& noted) {
    auto turn = std::make_shared<secure::WriteTurn>(secure::WriteTurn::take());
    runtime::spawn_blocking([turn, folder, noted] {
        auto kept = turn->run([&] { return secure::set_api_key(noted.entry, noted.value); });
        if (kept) {
            mark_kept(folder, noted.credential, noted.value);
            return;
        }
        log::error(kTarget, "{} from the settings file could not be kept in the keychain; the file keeps it: {}",
                   name_of(noted.credential), kept.error().detail());
    });
}

}  // namespace

void note_clear_credentials(const std::filesystem::path& app_data_dir, const AppConfig& loaded) {
    std::vector<ClearCredential> noted;
    auto note = [&](Credential credential, const std::optional<std::string>& entry, const std::string& value) {
        if (!entry || entry->empty() || value.empty()) return;
        noted.push_back({credential, *entry, value, newest_ticket(credential, *entry)});
    };
    note(Credential::ApiKey, quiet_api_key_entry(loaded.ai), loaded.ai.api_key);
    note(Credential::AccessToken, access_token_entry(), loaded.volc_asr.access_token);
    auto& all = clear_credentials();
    std::lock_guard lock(all.mutex);
    if (noted.empty()) {
        all.by_folder.erase(app_data_dir);
    } else {
        all.by_folder[app_data_dir] = std::move(noted);
    }
}

CredentialValues credentials_at_rest(const std::filesystem::path& app_data_dir, const AppConfig& document) {
    CredentialValues at_rest;
    std::vector<ClearCredential> to_hand;
    {
        auto& all = clear_credentials();
        std::lock_guard lock(all.mutex);
        auto folder = all.by_folder.find(app_data_dir);
        if (folder == all.by_folder.end()) return at_rest;
        auto& noted = folder->second;
        std::erase_if(noted, [](const ClearCredential& c) {
            return newest_ticket(c.credential, c.entry) != c.ticket_at_load;
        });
        for (auto& credential : noted) {
            const std::optional<std::string> entry = credential.credential == Credential::ApiKey
                                                         ? quiet_api_key_entry(document.ai)
                                                         : std::optional<std::string>(access_token_entry());
            const auto& value = credential.credential == Credential::ApiKey ? document.ai.api_key
                                                                             : document.volc_asr.access_token;
            if (entry != credential.entry || value != credential.value) continue;
            if (credential.kept == ClearCredential::Kept::Yes) continue;
            (credential.credential == Credential::ApiKey ? at_rest.api_key : at_rest.access_token) = value;
            if (credential.kept == ClearCredential::Kept::NotYet) {
                credential.kept = ClearCredential::Kept::Handed;
                to_hand.push_back(credential);
            }
        }
    }
    for (const auto& credential : to_hand) hand_to_keychain(app_data_dir, credential);
    return at_rest;
}

}  // namespace murmo::config::store
