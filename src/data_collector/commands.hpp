#pragma once
// The commands over the collected records: their counts, an export of all of them, their
// removal, and a sync of the records and the history and dictionary on request.

#include "framework/command_context.hpp"

namespace murmo::data_collector::commands {

// {"totalSessions":…,"totalJudgeSamples":…,"totalCorrections":…}
framework::CommandOutcome get_collection_stats(framework::CommandContext& context);
// Every session, then every judge sample, then every correction, each as {"type","data"}.
framework::CommandOutcome export_collected_data(framework::CommandContext& context);
// Removes the record files and the upload cursor; null.
framework::CommandOutcome clear_collected_data(framework::CommandContext& context);
// Uploads the new records and the history and dictionary changes to the account service;
// the number of records sent.
framework::CommandOutcome sync_collected_data(framework::CommandContext& context);

}  // namespace murmo::data_collector::commands
