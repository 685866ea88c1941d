/*
 * Builds the application's state object and allocates its slots up front, so that code holding the
 * state can lock them without first testing the pointers. The order matters in places: the tool
 * registry is filled from the memory and config slots, which must exist by then, and the data path
 * is read several times before it is moved into the state.
 */
#include "state/app_state.hpp"

#include "tools/builtin/register_all.hpp"

namespace murmo::state {

std::shared_ptr<AppState> AppState::create(config::AppConfig config, std::filesystem::path app_data_dir) {
    auto state = std::make_shared<AppState>();
    // Starts out false, so a wait on it lasts until a start task sends true or the wait's own
    // limit passes.
    state->pipeline_ready = std::make_shared<runtime::Watch<bool>>(false);
    state->data_dir = std::make_shared<data_collector::DataCollector>(app_data_dir / "data");
    state->memory_store = make_slot(memory::load(app_data_dir));
    // The parameter is moved from here on; later steps use the slot.
    state->config = make_slot(std::move(config));
    state->tool_registry = std::make_shared<tools::ToolRegistry>();
    // Takes the slot handles, not the values inside them. Called any earlier, it would be handed
    // null pointers for the memory store or the config.
    tools::builtin::register_all(*state->tool_registry, state->memory_store, app_data_dir, state->config);
    state->session_state = make_slot(session::SessionState::Idle);
    // Two levels of empty: the slot itself exists from now on, while the optional inside holds
    // nothing until a pipeline is adopted, and again after a stop has taken it.
    state->pipeline = make_slot<std::optional<session::PipelineHandle>>();
    state->transcript = make_slot<std::string>();
    state->transcript_forwarder = make_slot<std::optional<runtime::TaskHandle>>();
    state->session_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The slot is real but the engine pointer in it is null, which a first start copies out as
    // having no cached engine.
    state->stt_engine_cache = make_slot<std::shared_ptr<stt::SttEngine>>();
    state->target_pid = std::make_shared<std::atomic<std::int32_t>>(0);
    state->translation_requested = std::make_shared<std::atomic<bool>>(false);
    state->chat_mode_active = std::make_shared<std::atomic<bool>>(false);
    state->chat_history = make_slot<std::vector<session::ChatTurn>>();
    state->window_context = make_slot<std::optional<context::WindowContext>>();
    state->recording_started_at = make_slot<std::optional<std::chrono::steady_clock::time_point>>();
    state->monitor_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    state->feishu_watcher = make_slot<std::optional<runtime::AbortHandle>>();
    state->feishu_name_cache = make_slot<std::map<std::string, std::string>>();
    state->feishu_last_seen = make_slot<std::map<std::string, std::pair<std::string, std::int64_t>>>();
    state->lark_cli_status = make_slot<std::optional<feishu::InstallStatus>>();
    state->term_handle = terminal::new_term_handle();
    state->last_session_id = make_slot<std::optional<std::string>>();
    state->last_raw_text = make_slot<std::string>();
    state->last_polished_text = make_slot<std::string>();
    state->last_hotwords = make_slot<std::vector<std::string>>();
    state->last_dictionary_hits = make_slot<std::vector<std::string>>();
    state->pending_confirmations = make_slot<std::map<std::string, std::shared_ptr<std::promise<bool>>>>();
    state->tool_abort = std::make_shared<runtime::Notify>();
    state->chat_abort_flag = std::make_shared<std::atomic<bool>>(false);
    // Moved last because the data directory, the memory load and the tool registration above all
    // read the parameter.
    state->app_data_dir = std::move(app_data_dir);
    state->clipboard_history = clipboard_history::new_history();
    return state;
}

}  // namespace murmo::state
