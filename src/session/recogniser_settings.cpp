// The recogniser settings a session start builds: the voice detector's, and the local or
// cloud recogniser's with the installed model files or the resolved cloud endpoint.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "proxy/endpoints.hpp"
#include "proxy/resolve.hpp"
#include "session/manager.hpp"
#include "stt/model_manager.hpp"
#include "stt/settings.hpp"
#include "vad/settings.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";
constexpr std::size_t kHotwordPreview = 5;

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

// Directory iteration has no specified order, so the names are sorted to make the picks below
// repeatable. A folder that cannot be opened gives an empty list, which callers see as no match;
// an error partway keeps the names read so far.
std::vector<std::string> sorted_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return names;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(base::to_valid_utf8(it->path().filename().native()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the first name that contains the pattern, ends with the suffix and is of the wanted
// precision. The last test is needed because "encoder.int8.onnx" also ends with ".onnx": with int8
// false it is passed over and "encoder.onnx" is taken.
std::optional<std::string> first_name(const std::vector<std::string>& names, std::string_view pattern,
                                      std::string_view suffix, bool int8) {
    for (const auto& name : names) {
        if (name.find(pattern) == std::string::npos || !name.ends_with(suffix)) continue;
        if (name.ends_with(".int8.onnx") != int8) continue;
        return name;
    }
    return std::nullopt;
}

// An empty data folder has to be caught here, since joining it with "models" would give a relative
// path that depends on the working directory.
std::optional<std::filesystem::path> models_dir(const std::filesystem::path& app_data_dir) {
    if (app_data_dir.empty()) return std::nullopt;
    return app_data_dir / "models";
}

// The folder stays unset when there is no data folder or the model has no path, and the config is
// then built without one. For Whisper the three file paths are filled in together or not at all,
// so an incomplete folder leaves the config as stt_config_from_settings made it.
stt::SttConfig local_config(const config::AppConfig& settings, const std::filesystem::path& app_data_dir) {
    const std::string model = settings.stt.model_id.empty() ? std::string("sensevoice-small") : settings.stt.model_id;
    std::optional<std::filesystem::path> folder;
    if (auto models = models_dir(app_data_dir)) folder = stt::ModelManager(*models).get_model_path(model);
    stt::SttConfig config = stt::stt_config_from_settings(settings, folder);
    if (model.starts_with("whisper") && folder) {
        if (auto files = pick_whisper_files(*folder)) {
            config.encoder_path = path_text(files->encoder);
            config.decoder_path = path_text(files->decoder);
            config.tokens_path = path_text(files->tokens);
        }
    }
    return config;
}

// Keeps the log line short: seven hotwords give the first five joined by four separators, while
// the full count is logged beside them.
std::string hotword_preview(const std::vector<std::string>& hotwords) {
    std::string preview;
    for (std::size_t i = 0; i < hotwords.size() && i < kHotwordPreview; ++i) {
        if (i > 0) preview += "、";
        preview += hotwords[i];
    }
    return preview;
}

// Yields a usable config even when the endpoint cannot be resolved; the reason then travels next
// to it in endpoint_error instead of failing the call.
RecogniserSettings cloud_config(const config::AppConfig& settings) {
    std::vector<std::string> hotwords;
    for (const auto& word : settings.dictionary.words) hotwords.push_back(word.text);
    log::write(log::Level::Info, kTarget, "Building Volc STT config with dictionary hotwords",
               {{"hotword_count", std::to_string(hotwords.size())},
                {"hotword_preview", hotword_preview(hotwords)},
                {"language", settings.stt.language},
                {"resource_id", settings.volc_asr.resource_id}});

    RecogniserSettings result;
    stt::VolcAsrRuntimeConfig cloud;
    cloud.language = settings.stt.language;
    // The list is moved only now because the log call above still reads it.
    cloud.hotwords = std::move(hotwords);
    if (auto endpoint = proxy::resolve_asr_endpoint(settings)) {
        cloud.endpoint = endpoint->endpoint;
        cloud.app_id = endpoint->app_id;
        cloud.access_token = endpoint->access_token;
        cloud.resource_id = endpoint->resource_id;
        cloud.bearer_token = endpoint->bearer_token;
    } else {
        log::warn(kTarget, "Volc ASR endpoint 解析失败（连接会失败）: {}", endpoint.error().to_string());
        // The maker's endpoint with an empty sign-in token: the service refuses it, and the
        // session reports why the endpoint could not be resolved.
        cloud.endpoint = fmt::format("{}://{}/v1/asr/volc?resource_id={}", proxy::builtin_websocket_scheme(),
                                     proxy::builtin_backend_host(), proxy::DEFAULT_RESOURCE_ID);
        cloud.resource_id = std::string(proxy::DEFAULT_RESOURCE_ID);
        cloud.bearer_token = std::string();
        result.endpoint_error = endpoint.error();
    }
    result.config.provider = stt::CloudProvider{std::move(cloud)};
    return result;
}

}  // namespace

// Starts from the settings for no model and adds the path only if the detector's model is found,
// so a missing model still gives a complete config.
vad::VadConfig build_vad_config(const std::filesystem::path& app_data_dir) {
    std::optional<std::filesystem::path> model;
    if (auto models = models_dir(app_data_dir)) model = stt::ModelManager(*models).get_model_path("silero-vad");
    auto config = vad::vad_config_for_model(std::nullopt);
    if (model) config.model_path = path_text(*model);
    return config;
}

RecogniserSettings build_recogniser_settings(const config::AppConfig& settings,
                                             const std::filesystem::path& app_data_dir) {
    // Cloud recognition needs both the provider choice and its own enable switch. With "volc"
    // chosen but the switch off, the local recogniser is configured and endpoint_error stays
    // empty.
    if (settings.stt.provider == "volc" && settings.volc_asr.enabled) return cloud_config(settings);
    return RecogniserSettings{local_config(settings, app_data_dir), std::nullopt};
}

// Drops endpoint_error, so a caller that has to report why the cloud endpoint is unresolved needs
// build_recogniser_settings.
stt::SttConfig build_stt_config(const config::AppConfig& settings, const std::filesystem::path& app_data_dir) {
    return build_recogniser_settings(settings, app_data_dir).config;
}

// The pattern may sit anywhere in the name, and the alphabetically first match wins: of
// "a-tokens.txt" and "b-tokens.txt", "tokens" picks the former.
std::optional<std::filesystem::path> find_file_matching(const std::filesystem::path& folder, std::string_view pattern) {
    for (const auto& name : sorted_names(folder)) {
        if (name.find(pattern) != std::string::npos) return folder / name;
    }
    return std::nullopt;
}

// All lookups share one directory listing. With "encoder.int8.onnx", "encoder.onnx" and
// "decoder.onnx" present, the int8 decoder is missing, so both halves are looked up again and the
// plain pair is used. A missing tokens file rejects the whole set.
std::optional<WhisperFiles> pick_whisper_files(const std::filesystem::path& folder) {
    const auto names = sorted_names(folder);
    // The int8 pair when it is complete, else the plain one: a recogniser built from an
    // encoder and a decoder of different precisions does not load.
    std::optional<std::string> encoder = first_name(names, "encoder", ".onnx", true);
    std::optional<std::string> decoder = first_name(names, "decoder", ".onnx", true);
    if (!encoder || !decoder) {
        encoder = first_name(names, "encoder", ".onnx", false);
        decoder = first_name(names, "decoder", ".onnx", false);
    }
    // False is right for a text file: the precision test only compares against ".int8.onnx", which
    // no ".txt" name ends with.
    std::optional<std::string> tokens = first_name(names, "tokens", ".txt", false);
    if (!encoder || !decoder || !tokens) return std::nullopt;
    return WhisperFiles{folder / *encoder, folder / *decoder, folder / *tokens};
}

}  // namespace murmo::session
