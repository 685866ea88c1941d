#pragma once
// Merge updates of the live settings document and the three settings commands.

#include <expected>
#include <filesystem>
#include <string>

#include "config/types/app_config.hpp"
#include "framework/command_context.hpp"
#include "framework/json.hpp"

namespace murmo::config::commands {

// Merges the patch into the base member by member (objects recursively); nothing is
// removed. A base or patch that is not an object leaves the base as it is.
void merge_json(Json& base, const Json& patch);

// Merges the patch into the live document (the caller holds its lock), reads the result
// back, replaces the live document with it and saves it; answers the updated document's
// compact form. The text of a failure is the reader's message (no prefix), and the live
// document is then unchanged, or the save's display text (the live document is then the
// updated one). It never waits for the keychain: a credential the patch changes is in the
// live document at once and reaches the keychain in the background, a refusal logged.
// update_config itself waits for its credentials (without the lock) and reports a refusal.
std::expected<std::string, std::string> inner_update_and_persist_config(const std::filesystem::path& app_data_dir,
                                                                        AppConfig& live, const Json& patch);

framework::CommandOutcome get_config(framework::CommandContext& context);
framework::CommandOutcome update_config(framework::CommandContext& context);
// `record`: one history record, put on top of the history with its raw text's length and its
// duration added to the statistics, as the pages' append did through update_config with the
// whole history: the same file, the same events, the same sync, without sending the history
// back and forth. Answers null.
framework::CommandOutcome append_history_record(framework::CommandContext& context);
framework::CommandOutcome export_dictionary(framework::CommandContext& context);

// The document as the front end receives it.
Json config_to_json(const AppConfig& config);
// The document as the pages receive it: the compact form, sections in declared order.
framework::Payload config_reply(const AppConfig& config);

}  // namespace murmo::config::commands
