/*
 * Holds the start-up work that can go on without the caller waiting for it. The install note, the
 * recogniser pre-warm and the sync are handed to runtime::spawn, and their lambdas capture by
 * value: a string copy or a shared_ptr that keeps AppState alive until the task ends. Pre-warm and
 * sync work on a copy of the settings, so later changes to the configuration do not reach a task
 * already running. Their failures end in a log line or a quiet return, not in an error to the
 * caller.
 */
#include "lib/startup_tasks.hpp"

#include <unistd.h>

#include <filesystem>

#include "data_collector/uploader.hpp"
#include "install_identity/reconcile.hpp"
#include "base/logging.hpp"
#include "proxy/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "stt/engine.hpp"
#include "stt/model_manager.hpp"

namespace murmo::lib {

namespace {
constexpr const char* kTarget = "murmo_lib";
}

void reconcile_install_identity(const std::filesystem::path& app_data_dir, const std::string& identifier) {
    install_identity::reconcile(app_data_dir, identifier);
}

void start_install_note(const std::string& identifier) {
    runtime::spawn([identifier] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::error_code ec;
        // The error_code overload keeps a failed lookup from throwing; the note is then simply not
        // written.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        log::write(log::Level::Info, kTarget,
                   "Linux: the install identity is the SHA-256 of this executable (the program, not the "
                   "launcher that started it); there are no per-binary "
                   "privacy grants to keep apart between builds.",
                   {{"exe", exe.string()}, {"bundle_id", identifier}});
    });
}

// Goes from settings to model folder to engine and leaves at the first step that rules a local
// engine out. The cache is filled at the very end, so an early exit leaves it as it was.
void start_recogniser_prewarm(std::shared_ptr<state::AppState> state) {
    runtime::spawn([state] {
        auto settings = state->config->copy();
        // Both conditions are needed: with "volc" chosen but its section disabled, the local model
        // is still pre-warmed.
        if (settings.stt.provider == "volc" && settings.volc_asr.enabled) {
            log::debug(kTarget, "STT provider is Volc cloud, skipping engine pre-warm");
            return;
        }
        std::string model_id = settings.stt.model_id.empty() ? "sensevoice-small" : settings.stt.model_id;
        // The steps below expect a folder holding model.onnx and tokens.txt; ids that begin with
        // "whisper" are left out before that lookup.
        if (model_id.starts_with("whisper")) return;
        auto folder = stt::ModelManager(state->app_data_dir / "models").get_model_path(model_id);
        if (!folder) return;
        auto model = *folder / "model.onnx";
        auto tokens = *folder / "tokens.txt";
        std::error_code ec;
        // An incomplete model folder is not reported as a failure; there is just nothing to warm.
        if (!std::filesystem::exists(model, ec) || !std::filesystem::exists(tokens, ec)) return;

        stt::SttConfig config;
        config.model_id = model_id;
        config.language = settings.stt.language;
        config.model_path = model.string();
        config.tokens_path = tokens.string();
        log::info(kTarget, "Pre-warming STT engine for model {}", model_id);
        auto built = runtime::run_blocking([config] { return stt::SttEngine::create(config); });
        // The result needs a value before the try block. This placeholder is not read: get()
        // either replaces it or throws, and the catch returns.
        Result<std::shared_ptr<stt::SttEngine>> engine = fail(AppError::stt(""));
        try {
            engine = built.get();
        } catch (const std::exception& failure) {
            log::warn(kTarget, "Pre-warm task panicked: {}", failure.what());
            return;
        }
        // Two kinds of failure are told apart: an exception out of the task is handled above, an
        // error returned by create() here.
        if (!engine) {
            log::warn(kTarget, "Failed to pre-warm STT engine: {}", engine.error().to_string());
            return;
        }
        state->stt_engine_cache->set(*engine);
        log::info(kTarget, "STT engine pre-warmed successfully");
    });
}

void start_auto_sync(std::shared_ptr<state::AppState> state) {
    runtime::spawn([state] {
        // Only the cloud sync switch is tested here; the sign-in test is left to the uploader.
        auto settings = state->config->copy();
        if (!settings.general.cloud_sync_enabled) {
            log::debug(kTarget, "Cloud sync disabled, skipping auto-sync");
            return;
        }
        data_collector::uploader::try_sync_if_logged_in(settings, state->data_dir->data_dir(),
                                                        proxy::builtin_backend_url(), state->data_dir);
    });
}

// Just composes the path as a string; nothing is created or checked on disk.
std::string tray_icon_file(const std::filesystem::path& app_data_dir) {
    return (app_data_dir / "tray-icon.png").string();
}

}  // namespace murmo::lib
