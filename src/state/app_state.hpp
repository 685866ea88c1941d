#pragma once
// The one state object of the running application, handed to every command once the
// set-up hook has published it. Each slot has its own lock (or is atomic); there is no lock
// over the whole. A task that needs a slot for longer than a call copies the slot's handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard_history/clipboard_history.hpp"
#include "config/types/app_config.hpp"
#include "context/window_context.hpp"
#include "data_collector/data_collector.hpp"
#include "feishu/install_status.hpp"
#include "memory/store.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "session/pipeline_handle.hpp"
#include "session/types.hpp"
#include "terminal/session.hpp"
#include "tools/registry.hpp"

namespace murmo::stt {
class SttEngine;
}

namespace murmo::state {

template <class T>
using Slot = std::shared_ptr<runtime::Locked<T>>;

template <class T>
Slot<T> make_slot(T value = T{}) {
    return std::make_shared<runtime::Locked<T>>(std::move(value));
}

struct AppState {
    static std::shared_ptr<AppState> create(config::AppConfig config, std::filesystem::path app_data_dir);

    std::filesystem::path app_data_dir;
    Slot<config::AppConfig> config;
    Slot<session::SessionState> session_state;
    Slot<std::optional<session::PipelineHandle>> pipeline;
    Slot<std::string> transcript;
    Slot<std::optional<runtime::TaskHandle>> transcript_forwarder;
    std::shared_ptr<runtime::Watch<bool>> pipeline_ready;
    std::shared_ptr<std::atomic<std::uint64_t>> session_generation;
    // The local recogniser kept for reuse while its model and language stay the same;
    // null when there is none.
    Slot<std::shared_ptr<stt::SttEngine>> stt_engine_cache;
    std::shared_ptr<std::atomic<std::int32_t>> target_pid;
    std::shared_ptr<std::atomic<bool>> translation_requested;
    std::shared_ptr<std::atomic<bool>> chat_mode_active;
    Slot<std::vector<session::ChatTurn>> chat_history;
    Slot<std::optional<context::WindowContext>> window_context;
    Slot<std::optional<std::chrono::steady_clock::time_point>> recording_started_at;
    std::shared_ptr<std::atomic<std::uint64_t>> monitor_generation;
    Slot<std::optional<runtime::AbortHandle>> feishu_watcher;
    Slot<std::map<std::string, std::string>> feishu_name_cache;
    Slot<std::map<std::string, std::pair<std::string, std::int64_t>>> feishu_last_seen;
    Slot<std::optional<feishu::InstallStatus>> lark_cli_status;
    terminal::TermHandle term_handle;
    std::shared_ptr<data_collector::DataCollector> data_dir;
    Slot<std::optional<std::string>> last_session_id;
    Slot<std::string> last_raw_text;
    Slot<std::string> last_polished_text;
    Slot<std::vector<std::string>> last_hotwords;
    Slot<std::vector<std::string>> last_dictionary_hits;
    std::shared_ptr<tools::ToolRegistry> tool_registry;
    Slot<std::map<std::string, std::shared_ptr<std::promise<bool>>>> pending_confirmations;
    std::shared_ptr<runtime::Notify> tool_abort;
    std::shared_ptr<std::atomic<bool>> chat_abort_flag;
    std::shared_ptr<clipboard_history::ClipboardHistory> clipboard_history;
    Slot<memory::MemoryStore> memory_store;
};

}  // namespace murmo::state
