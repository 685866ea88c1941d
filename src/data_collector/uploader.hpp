#pragma once
// The sync with the maker's service. A sync run passes a sign-in gate and then sends, in
// three phases: the collected records written since the last upload (cursor
// upload_offsets.json), the history entries and dictionary words that are new, changed or
// gone since the last incremental upload (cursor sync_state.json, kept per account and
// server), and the settings without their secrets, history and dictionary.
//
// Runs are serialised: a run, the manual command and the clearing of the collected data
// each wait for the one in progress, so two close runs never send the same records twice.
// Every request has a connect bound and an idle bound, so a dead service cannot hold the
// lock for long. The access token goes only into the Authorization header: never into a
// log line, an error text or a body.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types/app_config.hpp"
#include "data_collector/data_collector.hpp"
#include "error/app_error.hpp"
#include "framework/json.hpp"
#include "platform/http/client.hpp"

namespace murmo::data_collector::uploader {

inline constexpr std::string_view kOffsetsFile = "upload_offsets.json";
inline constexpr std::string_view kSyncStateFile = "sync_state.json";

// How many records of each file have been uploaded.
struct UploadOffsets {
    std::uint64_t sessions = 0;
    std::uint64_t judge_samples = 0;
    std::uint64_t corrections = 0;

    bool operator==(const UploadOffsets&) const = default;
};

// "UploadOffsets { sessions: 3, judge_samples: 1, corrections: 0 }", as the log shows it.
std::string debug_text(const UploadOffsets& offsets);

// What the last successful incremental upload sent, for one account on one server.
struct SyncState {
    std::string user_id;
    std::string server_url;  // without trailing slashes
    std::vector<std::string> history_ids;
    std::map<std::string, bool> history_poor_quality;
    std::vector<std::string> dictionary_ids;
    std::map<std::string, std::uint32_t> dictionary_frequencies;

    // The state itself when it belongs to this user and server (trailing slashes of the
    // URL ignored), otherwise an empty state for them.
    static SyncState for_account(SyncState state, std::string_view user_id, std::string_view server_url);

    bool operator==(const SyncState&) const = default;
};

// The indented file forms.
std::string offsets_file_text(const UploadOffsets& offsets);
std::string sync_state_file_text(const SyncState& state);

// The request bounds: the client's connect bound and 60 s without any data received.
platform::http::ClientOptions request_options();

class DataUploader {
public:
    DataUploader(std::shared_ptr<DataCollector> collector, std::filesystem::path data_dir, std::string base_url,
                 std::string access_token, platform::http::ClientOptions options = request_options());

    // Phase 1: uploads the records written since the last upload; the number sent.
    Result<std::size_t> sync();
    // Phase 2: uploads the history and dictionary changes of the settings copy; the number
    // sent.
    Result<std::size_t> sync_incremental(const config::AppConfig& settings);

    // Never fail: a missing or bad file reads as all zeros / the empty state.
    UploadOffsets load_offsets() const;
    VoidResult save_offsets(const UploadOffsets& offsets) const;
    SyncState load_sync_state() const;
    VoidResult save_sync_state(const SyncState& state) const;

private:
    VoidResult ensure_data_dir() const;

    std::shared_ptr<DataCollector> collector_;
    std::filesystem::path data_dir_;
    std::string base_url_;
    std::string access_token_;
    platform::http::ClientOptions options_;
};

// Removes upload_offsets.json (a missing file is fine): once the record files are gone the
// counts it holds would hide the records written after them.
VoidResult remove_offsets(const std::filesystem::path& data_dir);

// The settings as the settings file holds them, without `ai.apiKey`, `volcAsr.appId`,
// `volcAsr.accessToken`, `auth.clientId`, `auth.expiresAt`, `history` and `dictionary`;
// keys in ascending byte order. Takes its own copy: the history and dictionary are
// dropped before the conversion, which spares converting the bulk of the document.
Json sanitize_config(config::AppConfig settings);

// Phase 3: sends the cleaned settings.
VoidResult sync_profile(std::string_view base_url, std::string_view access_token, config::AppConfig settings,
                        const platform::http::ClientOptions& options = request_options());

// Held for a whole run; whoever else changes the cursors or the record files waits on it.
std::unique_lock<std::mutex> hold_sync_lock();

// The sign-in gate: the access token, or none after logging why the run is skipped.
// `now_unix` is whole seconds since the Unix epoch.
std::optional<std::string> pass_gate(const config::AppConfig& settings, std::int64_t now_unix);

// The sync run: the gate, then the three phases whatever each gives; outcomes are logged.
void run_sync(config::AppConfig settings, const std::filesystem::path& data_dir, const std::string& base_url,
              const std::shared_ptr<DataCollector>& collector);

using SyncRunner = std::function<void(config::AppConfig config, std::filesystem::path data_dir, std::string backend_url,
                                      std::shared_ptr<DataCollector> collector)>;

// Runs the sync when the user is signed in; the outcome is only logged. Its starters do
// not wait for it.
void try_sync_if_logged_in(config::AppConfig config, std::filesystem::path data_dir, std::string backend_url,
                           std::shared_ptr<DataCollector> collector);

// Replaces what try_sync_if_logged_in runs (tests install a probe); null restores the run.
void set_sync_runner(SyncRunner runner);

}  // namespace murmo::data_collector::uploader
