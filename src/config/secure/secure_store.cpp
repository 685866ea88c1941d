#include "config/secure/secure_store.hpp"

#include <fmt/format.h>

#include <mutex>

#include "config/secure/testing.hpp"
#include "base/logging.hpp"
#include "platform/keychain/secret_service_keychain.hpp"

namespace murmo::config::secure {

namespace {

namespace kc = platform::keychain;
namespace status = platform::keychain::status;
using kc::Interaction;

constexpr std::string_view kLogTarget = "murmo_lib::config::secure";

struct ProcessState {
    std::mutex account_mutex;
    std::optional<std::string> account;

    // Held only while the map is copied in or out, never across a keychain call.
    std::mutex cache_mutex;
    std::optional<SecretMap> cache;

    // Held across every keychain call and every read-modify-write of the map.
    std::mutex write_mutex;

    std::mutex keychain_mutex;
    std::shared_ptr<kc::Keychain> keychain;
};

ProcessState& process() {
    static ProcessState state;
    return state;
}

std::shared_ptr<kc::Keychain> keychain() {
    auto& state = process();
    std::lock_guard lock(state.keychain_mutex);
    if (!state.keychain) state.keychain = std::make_shared<kc::SecretServiceKeychain>();
    return state.keychain;
}

std::optional<SecretMap> cached_copy() {
    auto& state = process();
    std::lock_guard lock(state.cache_mutex);
    return state.cache;
}

void clear_cache_now() {
    auto& state = process();
    std::lock_guard lock(state.cache_mutex);
    state.cache.reset();
}

AppError cancelled() { return AppError::config("Keychain 访问已取消"); }

AppError unexpected_status(kc::Status code) {
    // The one condition a Linux desktop has that needs saying in words: nothing to store
    // secrets in.
    if (code == status::kNotAvailable) {
        return AppError::config(fmt::format("Keychain error: OSStatus {} (no Secret Service is reachable)", code));
    }
    if (code == status::kPromptTimedOut) {
        return AppError::config(fmt::format("Keychain error: OSStatus {} (the unlock prompt got no answer in time)", code));
    }
    return AppError::config(fmt::format("Keychain error: OSStatus {}", code));
}

Result<SecretMap> decode(const std::optional<std::string>& data) {
    if (!data) return SecretMap{};
    return parse_json(*data);
}

// The map from the keychain: silently first, then (when the keychain needs the user) with
// interaction. Caller holds the write lock.
Result<SecretMap> load_from_keychain() {
    auto store = keychain();
    const auto query = base_query();
    auto silent = store->copy_matching(query, Interaction::Skip);
    if (silent.status == status::kSuccess) return decode(silent.data);
    if (silent.status == status::kItemNotFound) return SecretMap{};
    if (silent.status == status::kUserCanceled) return fail(cancelled());
    if (!kc::in_interaction_group(silent.status)) return fail(unexpected_status(silent.status));

    log::info(kLogTarget, "Keychain read requires UI authorization");
    auto interactive = store->copy_matching(query, Interaction::Allowed);
    if (interactive.status == status::kSuccess) return decode(interactive.data);
    if (interactive.status == status::kItemNotFound) return SecretMap{};
    if (interactive.status == status::kUserCanceled) return fail(cancelled());
    return fail(unexpected_status(interactive.status));
}

// read_map for a caller that holds the write lock.
Result<SecretMap> read_map_locked() {
    if (auto cached = cached_copy()) return std::move(*cached);
    auto loaded = load_from_keychain();
    if (!loaded) return loaded;
    store_cache(*loaded);
    return loaded;
}

// Add, or update when the item exists.
kc::Status write_bytes(const std::string& bytes, Interaction interaction) {
    auto store = keychain();
    const auto query = base_query();
    kc::Status code = store->add(query, bytes, interaction);
    if (code == status::kDuplicateItem) code = store->update(query, bytes, interaction);
    return code;
}

VoidResult write_credentials_interactive(const SecretMap& map) {
    auto bytes = encode_json(map);
    if (!bytes) return fail(bytes.error());
    kc::Status code = write_bytes(*bytes, Interaction::Allowed);
    if (code == status::kSuccess) return {};
    if (code == status::kUserCanceled) return fail(cancelled());
    return fail(unexpected_status(code));
}

// Silent write, then one with interaction when that fails.
VoidResult write_credentials_with_retry(const SecretMap& map) {
    auto silent = write_credentials_silent(map);
    if (silent) return {};
    if (log::enabled(log::Level::Info, kLogTarget)) {
        log::write(log::Level::Info, kLogTarget, "Keychain silent write failed; trying UI authorization",
                   {{"error", silent.error().to_string()}});
    }
    return write_credentials_interactive(map);
}

// The last secret is gone: delete the item. When the keychain refuses, the item would
// still hold the secret and come back on the next read, so write the empty map over it
// instead; only when that fails too has the delete failed, and the cache keeps what the
// keychain still holds.
VoidResult remove_item() {
    auto before = cached_copy();
    clear_cache_now();
    kc::Status code = keychain()->remove(base_query(), Interaction::Skip);
    if (code == status::kSuccess || code == status::kItemNotFound) return {};
    log::warn(kLogTarget, "Keychain item delete: OSStatus {}", code);
    const SecretMap empty;
    auto written = write_credentials_with_retry(empty);
    if (!written) {
        if (before) store_cache(std::move(*before));
        return written;
    }
    store_cache(empty);
    return {};
}

}  // namespace

bool is_reserved_secret_name(std::string_view name) {
    return name == OAUTH_ACCESS_TOKEN || name == OAUTH_REFRESH_TOKEN || name == VOLC_ASR_ACCESS_TOKEN;
}

void init_keychain_scope(std::string_view identifier) {
    auto& state = process();
    std::lock_guard lock(state.account_mutex);
    if (!state.account) state.account = fmt::format("{}.credentials", identifier);
}

std::string credentials_account() {
    auto& state = process();
    std::lock_guard lock(state.account_mutex);
    return state.account ? *state.account : std::string(FALLBACK_ACCOUNT);
}

platform::keychain::ItemQuery base_query() { return {std::string(SERVICE), credentials_account()}; }

void install_keychain(std::shared_ptr<platform::keychain::Keychain> keychain) {
    auto& state = process();
    std::lock_guard lock(state.keychain_mutex);
    state.keychain = std::move(keychain);
}

void store_cache(SecretMap map) {
    auto& state = process();
    std::lock_guard lock(state.cache_mutex);
    state.cache = std::move(map);
}

Result<SecretMap> read_map() {
    if (auto cached = cached_copy()) return std::move(*cached);
    // Reading the keychain and filling the cache happen under the write lock, so a writer
    // cannot store its newer map in between and then be overwritten by this older one.
    std::lock_guard write(process().write_mutex);
    return read_map_locked();
}

bool cache_holds(std::string_view name, std::string_view value) {
    auto& state = process();
    std::lock_guard lock(state.cache_mutex);
    if (!state.cache) return false;
    auto found = state.cache->find(std::string(name));
    return found != state.cache->end() && found->second == value;
}

Result<std::optional<std::string>> get_api_key(std::string_view name) {
    auto map = read_map();
    if (!map) return fail(map.error());
    auto found = map->find(std::string(name));
    if (found == map->end()) return std::optional<std::string>{};
    return std::optional<std::string>(found->second);
}

VoidResult set_api_key(std::string_view name, std::string_view value) {
    std::lock_guard write(process().write_mutex);
    auto map = read_map_locked();
    if (!map) return fail(map.error());
    auto [member, inserted] = map->try_emplace(std::string(name), value);
    // Settings saves hand every credential over each time; an unchanged one needs no
    // keychain write (and no chance of a prompt).
    if (!inserted && member->second == value) return {};
    member->second = value;
    auto written = write_credentials_with_retry(*map);
    if (!written) return written;
    store_cache(std::move(*map));
    return {};
}

VoidResult set_api_keys(std::span<const SecretEntry> entries) {
    std::lock_guard write(process().write_mutex);
    auto map = read_map_locked();
    if (!map) return fail(map.error());
    bool changed = false;
    for (const auto& entry : entries) {
        auto [member, inserted] = map->try_emplace(std::string(entry.name), entry.value);
        if (!inserted && member->second == entry.value) continue;
        member->second = entry.value;
        changed = true;
    }
    if (!changed) return {};
    auto written = write_credentials_with_retry(*map);
    if (!written) return written;
    store_cache(std::move(*map));
    return {};
}

VoidResult delete_api_key(std::string_view name) {
    std::lock_guard write(process().write_mutex);
    auto map = read_map_locked();
    if (!map) return fail(map.error());
    if (map->erase(std::string(name)) == 0) return {};
    if (map->empty()) return remove_item();
    auto written = write_credentials_silent(*map);
    if (!written) return written;
    store_cache(std::move(*map));
    return {};
}

VoidResult delete_api_keys(std::span<const std::string_view> names) {
    std::lock_guard write(process().write_mutex);
    auto map = read_map_locked();
    if (!map) return fail(map.error());
    std::size_t erased = 0;
    for (auto name : names) erased += map->erase(std::string(name));
    if (erased == 0) return {};
    if (map->empty()) return remove_item();
    auto written = write_credentials_with_retry(*map);
    if (!written) return written;
    store_cache(std::move(*map));
    return {};
}

VoidResult write_credentials_silent(const SecretMap& map) {
    auto bytes = encode_json(map);
    if (!bytes) return fail(bytes.error());
    kc::Status code = write_bytes(*bytes, Interaction::Skip);
    if (code == status::kSuccess) return {};
    if (kc::in_interaction_group(code)) {
        return fail(AppError::config(fmt::format("Keychain write blocked: OSStatus {}", code)));
    }
    return fail(unexpected_status(code));
}

namespace testing {

void clear_cache() { clear_cache_now(); }

void reset_process_state() {
    auto& state = process();
    std::lock_guard write(state.write_mutex);
    {
        std::lock_guard lock(state.account_mutex);
        state.account.reset();
    }
    clear_cache_now();
    std::lock_guard lock(state.keychain_mutex);
    state.keychain.reset();
}

}  // namespace testing

}  // namespace murmo::config::secure
