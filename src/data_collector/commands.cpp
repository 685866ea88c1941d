/*
 * Commands that count, export, clear and upload the collected records. Each gets the shared
 * application state from the command context and returns early with the first error it meets.
 * Clearing and uploading both touch the upload cursor, so they take the same sync lock; counting
 * and exporting read without it.
 */
#include "data_collector/commands.hpp"

#include <fmt/format.h>

#include "data_collector/uploader.hpp"
#include "proxy/resolve.hpp"
#include "state/app_state.hpp"

namespace murmo::data_collector::commands {

namespace {

using framework::CommandError;
using framework::CommandOutcome;

std::expected<std::shared_ptr<DataCollector>, CommandError> collector_of(framework::CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    // In the application state, data_dir is the collector itself; the collector's own data_dir()
    // is what the uploader functions are given.
    return (*state)->data_dir;
}

}  // namespace

CommandOutcome get_collection_stats(framework::CommandContext& context) {
    auto collector = collector_of(context);
    if (!collector) return std::unexpected(collector.error());
    auto sessions = (*collector)->read_all_sessions();
    if (!sessions) return std::unexpected(sessions.error());
    auto judges = (*collector)->read_all_judge_samples();
    if (!judges) return std::unexpected(judges.error());
    auto corrections = (*collector)->read_all_corrections();
    if (!corrections) return std::unexpected(corrections.error());
    // Doubled braces are literal ones in the format string. Two sessions, no judge samples and
    // five corrections give {"totalSessions":2,"totalJudgeSamples":0,"totalCorrections":5}.
    return framework::Payload::from_text(
        fmt::format(R"({{"totalSessions":{},"totalJudgeSamples":{},"totalCorrections":{}}})", sessions->size(),
                    judges->size(), corrections->size()));
}

CommandOutcome export_collected_data(framework::CommandContext& context) {
    auto collector = collector_of(context);
    if (!collector) return std::unexpected(collector.error());
    auto sessions = (*collector)->read_all_sessions();
    if (!sessions) return std::unexpected(sessions.error());
    auto judges = (*collector)->read_all_judge_samples();
    if (!judges) return std::unexpected(judges.error());
    auto corrections = (*collector)->read_all_corrections();
    if (!corrections) return std::unexpected(corrections.error());
    // Built after all three reads have succeeded, so a failed read gives an error and not a
    // partial export. Records are moved out of the local results and come out as sessions, then
    // judge samples, then corrections.
    std::vector<DataRecord> records;
    records.reserve(sessions->size() + judges->size() + corrections->size());
    for (auto& record : *sessions) records.push_back(DataRecord::session(std::move(record)));
    for (auto& record : *judges) records.push_back(DataRecord::judge_sample(std::move(record)));
    for (auto& record : *corrections) records.push_back(DataRecord::correction(std::move(record)));
    return framework::Payload::from_text(to_json_array_text(records));
}

CommandOutcome clear_collected_data(framework::CommandContext& context) {
    auto collector = collector_of(context);
    if (!collector) return std::unexpected(collector.error());
    // No sync run may read the files or save a cursor in between.
    auto serialised = uploader::hold_sync_lock();
    auto cleared = (*collector)->clear_all();
    // Whatever the clear removed, the cursor must not outlive it: records written after
    // the clear would sit below the old counts and never be sent.
    auto forgotten = uploader::remove_offsets((*collector)->data_dir());
    // Both steps have run by now, so a failed clear doesn't stop the cursor from being removed. If
    // both failed, the clear's error is the one returned.
    if (!cleared) return std::unexpected(cleared.error());
    if (!forgotten)
        return std::unexpected(fmt::format("remove {}: {}", uploader::kOffsetsFile, forgotten.error().detail()));
    return nullptr;
}

CommandOutcome sync_collected_data(framework::CommandContext& context) {
    auto state_result = context.state<state::AppState>();
    if (!state_result) return std::unexpected(state_result.error());
    const auto& state = *state_result;
    config::AppConfig settings;
    {
        // The switch is checked and the settings copied under one lock, so they belong to the same
        // moment. The block ends the lock before the token is read and the upload starts, leaving
        // the configuration free meanwhile.
        auto live = state->config->lock();
        if (!live->general.cloud_sync_enabled) return std::unexpected(CommandError("云端同步已关闭"));
        settings = *live;
    }
    auto token = proxy::read_access_token();
    if (!token) return std::unexpected(fmt::format("get access_token: {}", token.error().to_string()));
    // Two separate outcomes: the read itself can fail, or it can succeed and find no token,
    // meaning the user isn't logged in. The double dereference below relies on both checks.
    if (!*token) return std::unexpected(CommandError("未登录，无法同步数据"));

    // Must stay a named local, so that the lock covers both sync steps up to the return.
    auto serialised = uploader::hold_sync_lock();
    uploader::DataUploader uploader(state->data_dir, state->data_dir->data_dir(), settings.auth.server_url, **token);
    auto records = uploader.sync();
    if (!records) return std::unexpected(records.error().to_string());
    // Runs once the record sync has succeeded. If this step fails, its error is returned in place
    // of the count from the first.
    auto changes = uploader.sync_incremental(settings);
    if (!changes) return std::unexpected(changes.error().to_string());
    return Json(static_cast<std::uint64_t>(*records + *changes));
}

}  // namespace murmo::data_collector::commands
