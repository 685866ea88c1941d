// The sync run: its sign-in gate, its three phases, and phase 3 itself (the settings
// without their secrets, history and dictionary).

#include <chrono>

#include "base/logging.hpp"
#include "config/types/document_io.hpp"
#include "data_collector/request.hpp"
#include "data_collector/uploader.hpp"
#include "proxy/resolve.hpp"

namespace murmo::data_collector::uploader {

namespace {

constexpr const char* kTarget = "murmo_lib::data_collector::uploader";

// Guards installed_runner, which can be replaced while another thread starts a sync.
std::mutex runner_mutex;
SyncRunner installed_runner;

std::int64_t now_unix() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 reads as 0 rather than as a negative time.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// A missing section, or one that is not an object, is passed over, and so is a name the section
// lacks.
void erase_members(Json& value, const char* section, std::initializer_list<const char*> names) {
    auto found = value.find(section);
    if (found == value.end() || !found->is_object()) return;
    for (const char* name : names) found->erase(name);
}

}  // namespace

// Removal works by member name, so a member not listed here stays in the upload, and the names
// must match the keys that to_value writes. History and dictionary are emptied before the
// conversion, so their entries are not turned into JSON just to be erased.
Json sanitize_config(config::AppConfig settings) {
    settings.history = {};
    settings.dictionary = {};
    Json value = config::to_value(settings);
    if (!value.is_object()) return value;
    erase_members(value, "ai", {"apiKey"});
    erase_members(value, "volcAsr", {"appId", "accessToken"});
    erase_members(value, "auth", {"clientId", "expiresAt"});
    value.erase("history");
    value.erase("dictionary");
    return value;
}

VoidResult sync_profile(std::string_view base_url, std::string_view access_token, config::AppConfig settings,
                        const platform::http::ClientOptions& options) {
    if (base_url.empty() || access_token.empty()) return fail(AppError::auth("上传需要登录"));
    Json body = Json::object();
    body["config"] = sanitize_config(std::move(settings));
    return send_json(options, "PUT", base_url, "/v1/profile/sync", access_token,
                     body.dump(-1, ' ', false, Json::error_handler_t::replace), "profile sync");
}

// One mutex serves the whole process. The caller owns the returned lock, and the next run waits
// until it is destroyed.
std::unique_lock<std::mutex> hold_sync_lock() {
    // Waiting here is bounded by the run in progress, whose requests are bounded.
    static std::mutex runs;
    return std::unique_lock(runs);
}

// Checks the settings first and reads the stored token only when they allow a run. A missing
// expiry counts as expired, and so does one equal to now: with expires_at 100 and now 100 the sync
// is skipped.
std::optional<std::string> pass_gate(const config::AppConfig& settings, std::int64_t now) {
    if (!settings.auth.user) {
        log::debug(kTarget, "data sync: skipped (not logged in per config)");
        return std::nullopt;
    }
    if (!settings.auth.expires_at || *settings.auth.expires_at <= now) {
        log::debug(kTarget, "data sync: skipped (session expired per config)");
        return std::nullopt;
    }
    auto token = proxy::read_access_token();
    if (!token || !*token) {
        log::debug(kTarget, "data sync: skipped (no access token in keychain)");
        return std::nullopt;
    }
    return std::move(**token);
}

// Runs the phases one after another under the sync lock. A failed phase is logged and the next
// still runs, so an upload error does not hold back the settings.
void run_sync(config::AppConfig settings, const std::filesystem::path& data_dir, const std::string& base_url,
              const std::shared_ptr<DataCollector>& collector) {
    auto token = pass_gate(settings, now_unix());
    if (!token) return;
    auto serialised = hold_sync_lock();
    DataUploader uploader(collector, data_dir, base_url, *token);

    if (auto sent = uploader.sync(); !sent) {
        log::warn(kTarget, "data sync failed: {}", sent.error().to_string());
    } else if (*sent > 0) {
        log::info(kTarget, "data sync: uploaded {} records", *sent);
    } else {
        log::debug(kTarget, "data sync: nothing new to upload");
    }

    if (auto sent = uploader.sync_incremental(settings); !sent) {
        log::warn(kTarget, "incremental sync failed: {}", sent.error().to_string());
    } else if (*sent > 0) {
        log::info(kTarget, "incremental sync: synced {} records", *sent);
    } else {
        log::debug(kTarget, "incremental sync: nothing new");
    }

    // The last use of the copy: the settings sync may take it.
    if (auto synced = sync_profile(base_url, *token, std::move(settings)); !synced) {
        log::warn(kTarget, "profile sync failed: {}", synced.error().to_string());
    } else {
        log::debug(kTarget, "profile sync: ok");
    }
}

void set_sync_runner(SyncRunner runner) {
    std::lock_guard lock(runner_mutex);
    installed_runner = std::move(runner);
}

void try_sync_if_logged_in(config::AppConfig config, std::filesystem::path data_dir, std::string backend_url,
                           std::shared_ptr<DataCollector> collector) {
    SyncRunner runner;
    {
        // The runner is copied under the lock and called after it is released, so a long run does
        // not block set_sync_runner and a runner may call it without deadlock.
        std::lock_guard lock(runner_mutex);
        runner = installed_runner;
    }
    if (runner) {
        runner(std::move(config), std::move(data_dir), std::move(backend_url), std::move(collector));
        return;
    }
    // With no runner installed the whole sync, its waiting and its requests included, happens on
    // the calling thread.
    run_sync(std::move(config), data_dir, backend_url, collector);
}

}  // namespace murmo::data_collector::uploader
