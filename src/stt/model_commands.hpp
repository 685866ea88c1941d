#pragma once
// The five commands through which the settings view manages the local models. Each builds
// a ModelManager on the models directory, calls one operation and turns a failure into its
// display text.

#include <filesystem>
#include <functional>
#include <string>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "stt/model_manager.hpp"

namespace murmo::stt {

// "models" in the application data directory, or in the relative "./data" when that
// directory cannot be resolved. Computed afresh on every call.
std::filesystem::path resolve_models_dir();

framework::CommandOutcome get_stt_models(const ModelManager& manager);
// Answers once the whole download has ended; progress goes out as events to every window.
framework::CommandOutcome download_stt_model(const ModelManager& manager, const std::string& model_id,
                                             framework::App& app);
framework::CommandOutcome delete_stt_model(const ModelManager& manager, const std::string& model_id);
framework::CommandOutcome get_vad_status(const ModelManager& manager);
// Creates the folder and opens it in the desktop's file browser (xdg-open), without waiting
// for the browser. Failures answer with the operating system's text alone.
framework::CommandOutcome open_models_dir(const std::filesystem::path& models_dir);

// How a command gets its ModelManager for a models directory; tests point it at a local
// server.
using ModelManagerFactory = std::function<ModelManager(std::filesystem::path models_dir)>;

void register_model_commands(framework::App& app);
void register_model_commands(framework::App& app, ModelManagerFactory factory);

}  // namespace murmo::stt
