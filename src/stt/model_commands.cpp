/*
 * Puts the local-model operations on the command router. A handler that works on models first
 * checks that the application state is available, reads its argument if it takes one, then asks
 * the factory for a fresh manager on the models directory and hands it to the plain function doing
 * the work. A manager lives for one call, so what carries over between calls is the directory's
 * content and the process-wide set of running downloads. Opening the folder needs neither state
 * nor manager.
 */
#include "stt/model_commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "base/logging.hpp"
#include "base/paths.hpp"
#include "framework/command_context.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

// POSIX expects the program to declare this itself. It is passed to the spawned opener so that the
// child sees this process's environment.
extern char** environ;

namespace murmo::stt {

namespace fs = std::filesystem;
using framework::CommandContext;
using framework::CommandOutcome;

namespace {
// Beside the download's own lines.
constexpr const char* kDownloadLogTarget = "murmo_lib::stt::model_manager";
}  // namespace

fs::path resolve_models_dir() {
    auto data_dir = base::app_data_dir();
    // A failed lookup is not reported: the commands then work in data/models under the current
    // directory.
    return data_dir.value_or(fs::path("./data")) / "models";
}

CommandOutcome get_stt_models(const ModelManager& manager) {
    OrderedJson models = OrderedJson::array();
    // The manager tests the disk while building the list, so the flags are those of this moment.
    for (const auto& model : manager.list_models()) models.push_back(to_json(model));
    return models;
}

CommandOutcome download_stt_model(const ModelManager& manager, const std::string& model_id, framework::App& app) {
    // The callback borrows this string and the app by reference, which holds because the sink is
    // used only until download_model returns.
    const std::string event(kDownloadProgressEvent);
    auto downloaded = manager.download_model(
        model_id, [&app, &event](const DownloadProgress& progress) { app.emit(event, to_json(progress)); });
    if (!downloaded) {
        // The settings show the failure only while they are open; the log keeps it.
        log::error(kDownloadLogTarget, "Model {} download failed: {}", model_id, downloaded.error().to_string());
        return std::unexpected(framework::CommandError(downloaded.error()));
    }
    return Json(nullptr);
}

CommandOutcome delete_stt_model(const ModelManager& manager, const std::string& model_id) {
    auto deleted = manager.delete_model(model_id);
    if (!deleted) return std::unexpected(framework::CommandError(deleted.error()));
    // Also reached when a known model was not on disk, since the manager counts that as deleted.
    return Json(nullptr);
}

CommandOutcome get_vad_status(const ModelManager& manager) {
    VadStatus status;
    // Only the flag is computed; the size keeps the default of VadStatus.
    status.downloaded = manager.get_model_path(kSileroVad).has_value();
    return to_json(status);
}

CommandOutcome open_models_dir(const fs::path& models_dir) {
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(models_dir, ec);
    if (ec) return std::unexpected(framework::CommandError(AppError::io(ec).detail()));

    std::string program = "xdg-open";
    // Named, non-const strings, because argv needs writable char pointers that stay valid during
    // the spawn.
    std::string folder = models_dir.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t pid = 0;
    // The spawn call returns the error number instead of setting errno, so that value is what gets
    // turned into text.
    int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return std::unexpected(framework::CommandError(os_error_text(error)));
    // The opener's outcome is not ours to report; only reap it so it leaves no zombie.
    runtime::spawn_blocking([pid] { ::waitpid(pid, nullptr, 0); });
    return Json(nullptr);
}

ModelManagerFactory default_model_manager_factory() {
    // Only the directory is given, so the model source and the HTTP client take the constructor's
    // defaults.
    return [](fs::path dir) { return ModelManager(std::move(dir)); };
}

framework::CommandHandler get_stt_models_command(ModelManagerFactory factory) {
    // The factory is captured by value, so the handler does not depend on the registering call's
    // copy.
    return [factory](CommandContext& context) -> CommandOutcome {
        if (auto state = context.state<state::AppState>(); !state) return std::unexpected(state.error());
        return get_stt_models(factory(resolve_models_dir()));
    };
}

framework::CommandHandler download_stt_model_command(ModelManagerFactory factory) {
    return [factory](CommandContext& context) -> CommandOutcome {
        if (auto state = context.state<state::AppState>(); !state) return std::unexpected(state.error());
        auto model_id = context.args().string("modelId");
        if (!model_id) return std::unexpected(model_id.error());
        // The temporary manager lives until the end of this full expression, and so through the
        // whole download.
        return download_stt_model(factory(resolve_models_dir()), *model_id, context.app());
    };
}

framework::CommandHandler delete_stt_model_command(ModelManagerFactory factory) {
    return [factory](CommandContext& context) -> CommandOutcome {
        if (auto state = context.state<state::AppState>(); !state) return std::unexpected(state.error());
        auto model_id = context.args().string("modelId");
        if (!model_id) return std::unexpected(model_id.error());
        return delete_stt_model(factory(resolve_models_dir()), *model_id);
    };
}

framework::CommandHandler get_vad_status_command(ModelManagerFactory factory) {
    return [factory](CommandContext& context) -> CommandOutcome {
        if (auto state = context.state<state::AppState>(); !state) return std::unexpected(state.error());
        return get_vad_status(factory(resolve_models_dir()));
    };
}

framework::CommandHandler open_models_dir_command() {
    return [](CommandContext&) -> CommandOutcome { return open_models_dir(resolve_models_dir()); };
}

void register_model_commands(framework::App& app) { register_model_commands(app, default_model_manager_factory()); }

void register_model_commands(framework::App& app, ModelManagerFactory factory) {
    auto& router = app.router();
    constexpr auto Async = framework::CommandMode::Async;
    // These names are what a caller must send.
    router.add("get_stt_models", Async, get_stt_models_command(factory));
    router.add("download_stt_model", Async, download_stt_model_command(factory));
    router.add("delete_stt_model", Async, delete_stt_model_command(factory));
    router.add("get_vad_status", Async, get_vad_status_command(factory));
    router.add("open_models_dir", Async, open_models_dir_command());
}

}  // namespace murmo::stt
