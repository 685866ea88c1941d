#include "config/store/credentials.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/logging.hpp"
#include "config/secure/secure_store.hpp"

namespace murmo::config::store {

namespace {

constexpr const char* kTarget = "murmo_lib::config::store";

struct Tickets {
    std::mutex mutex;
    std::uint64_t last = 0;
    std::map<Credential, std::uint64_t> newest;
};

Tickets& tickets() {
    static Tickets all;
    return all;
}

std::uint64_t take_ticket(Credential credential) {
    auto& all = tickets();
    std::lock_guard lock(all.mutex);
    all.newest[credential] = ++all.last;
    return all.last;
}

bool is_newest(const CredentialWork& work) {
    auto& all = tickets();
    std::lock_guard lock(all.mutex);
    return all.newest[work.credential] == work.ticket;
}

// Held across one piece of work's keychain calls: the newest-ticket check and the call it
// allows cannot be overtaken by other work on the same credential.
std::mutex& keychain_turn() {
    static std::mutex turn;
    return turn;
}

std::string& value_in(AppConfig& config, Credential credential) {
    return credential == Credential::ApiKey ? config.ai.api_key : config.volc_asr.access_token;
}

const std::string& value_in(const CredentialValues& values, Credential credential) {
    return credential == Credential::ApiKey ? values.api_key : values.access_token;
}

std::string_view name_of(Credential credential) {
    return credential == Credential::ApiKey ? "ai.apiKey" : "volcAsr.accessToken";
}

std::vector<CredentialWork> plan(const AppConfig& after, const CredentialValues& before) {
    std::vector<CredentialWork> work;
    auto consider = [&](Credential credential, const std::optional<std::string>& entry, const std::string& now) {
        if (!entry) return;
        if (!now.empty()) {
            // Settings saves hand the credentials over every time; one the keychain already
            // holds needs no call (and no chance of a prompt).
            if (!secure::cache_holds(*entry, now)) work.push_back({.credential = credential, .entry = *entry, .value = now});
            return;
        }
        // A credential the user cleared must not come back from the keychain at the next start.
        if (!value_in(before, credential).empty() && !entry->empty()) {
            work.push_back({.credential = credential, .entry = *entry, .value = {}});
        }
    };
    consider(Credential::ApiKey, api_key_entry(after.ai), after.ai.api_key);
    consider(Credential::AccessToken, access_token_entry(), after.volc_asr.access_token);
    for (auto& piece : work) piece.ticket = take_ticket(piece.credential);
    return work;
}

}  // namespace

std::optional<std::string> api_key_entry(const AiProviderConfig& ai) {
    if (secure::is_reserved_secret_name(ai.provider)) {
        log::warn(kTarget, "ai.provider names a reserved secret; the API key is not kept in the keychain");
        return std::nullopt;
    }
    return ai.provider;
}

std::string access_token_entry() { return std::string(secure::VOLC_ASR_ACCESS_TOKEN); }

CredentialValues CredentialValues::of(const AppConfig& config) {
    return {config.ai.api_key, config.volc_asr.access_token};
}

CredentialUpdate CredentialUpdate::begin(AppConfig& live, const CredentialValues& before) {
    CredentialUpdate update;
    update.work_ = plan(live, before);
    for (const auto& piece : update.work_) value_in(live, piece.credential) = value_in(before, piece.credential);
    return update;
}

CredentialUpdate CredentialUpdate::for_saving(const AppConfig& document) {
    CredentialUpdate update;
    update.work_ = plan(document, CredentialValues::of(document));
    return update;
}

void CredentialUpdate::run() {
    for (auto& piece : work_) {
        std::lock_guard turn(keychain_turn());
        if (!is_newest(piece)) continue;
        piece.ran = true;
        auto done = piece.value.empty() ? secure::delete_api_key(piece.entry) : secure::set_api_key(piece.entry, piece.value);
        if (!done) piece.refusal = std::move(done.error());
    }
}

std::optional<AppError> CredentialUpdate::settle(AppConfig& live) const {
    for (const auto& piece : work_) {
        if (!piece.ran || !is_newest(piece)) continue;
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

}  // namespace murmo::config::store
