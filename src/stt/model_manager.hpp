#pragma once
// The local speech models: where they live (the models directory), which entry belongs to
// which model id, the catalogue the settings view lists, and their download: a streamed
// transfer into a temporary file with progress, a SHA-256 check, the unpacking of archives
// and the final rename or clean-up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "framework/json.hpp"
#include "platform/http/client.hpp"

namespace murmo::stt {

inline constexpr std::string_view kSenseVoiceSmall = "sensevoice-small";
inline constexpr std::string_view kWhisperMedium = "whisper-medium";
inline constexpr std::string_view kSileroVad = "silero-vad";

// One entry of the catalogue.
struct ModelInfo {
    std::string id;
    std::string name;
    std::string description;
    std::uint64_t size = 0;
    std::vector<std::string> languages;
    bool downloaded = false;
};

struct VadStatus {
    bool downloaded = false;
    std::uint64_t size = 2000000;
};

// Payload of `stt:download_progress`.
struct DownloadProgress {
    std::string model_id;
    float percent = 0;
    std::uint64_t bytes_downloaded = 0;
};

// The records in their declared key order.
OrderedJson to_json(const ModelInfo& info);
OrderedJson to_json(const VadStatus& status);
OrderedJson to_json(const DownloadProgress& progress);

inline constexpr std::string_view kDownloadProgressEvent = "stt:download_progress";

// Where the models are downloaded from: "<base_url>/<file>", checked against the SHA-256
// (64 lower-case hex characters) of each model id. The build's own values come from
// configured_model_source(); tests point it at a local server.
struct ModelSource {
    // The folder holding the files, without a trailing slash; empty: no source.
    std::string base_url;
    std::map<std::string, std::string, std::less<>> sha256;
};

// The speech library project's public release folder of recognition models.
inline constexpr std::string_view kPublicModelFolder = "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models";

// The public folder and the digests it publishes, unless this build was configured with
// another host (CMake cache values MURMO_MODEL_BASE_URL and MURMO_MODEL_SHA256_*).
ModelSource configured_model_source();

// The address a download of the model fetches; none for an id outside the download table.
std::optional<std::string> download_address(const ModelSource& source, std::string_view model_id);

// A download that receives nothing for this long fails (a stream error: the partial
// temporary file stays, as after any broken transfer).
inline constexpr std::chrono::milliseconds kDownloadStallLimit{60'000};

// The HTTP client settings of a download: redirects to https only, and the stall limit.
platform::http::ClientOptions download_client_options(std::chrono::milliseconds stall_limit = kDownloadStallLimit);

// Receives each progress step of a download; it cannot fail the download.
using ProgressSink = std::function<void(const DownloadProgress&)>;

class ModelManager {
public:
    // Without a client of its own, downloads use one with download_client_options().
    explicit ModelManager(std::filesystem::path models_dir, ModelSource source = configured_model_source(),
                          std::shared_ptr<const platform::http::Client> http = nullptr);

    const std::filesystem::path& models_dir() const { return models_dir_; }

    // The model's entry when the id is known and the entry exists (links followed).
    std::optional<std::filesystem::path> get_model_path(std::string_view model_id) const;
    // The two recognition models, in catalogue order.
    std::vector<ModelInfo> list_models() const;
    VoidResult delete_model(std::string_view model_id) const;

    // Downloads, verifies and installs the model. A second download of the same model
    // while one runs is refused.
    VoidResult download_model(std::string_view model_id, const ProgressSink& progress) const;

    VoidResult download_and_extract_archive(const std::string& url, std::string_view expected_sha256,
                                            std::string_view model_id, std::uint64_t approximate_size,
                                            const ProgressSink& progress) const;
    VoidResult download_single_file(const std::string& url, std::string_view expected_sha256,
                                    std::string_view file_name, std::string_view model_id,
                                    std::uint64_t approximate_size, const ProgressSink& progress) const;
    // The transfer alone, into `destination` (created or truncated once the answer is a
    // success), one progress event per chunk.
    VoidResult download_file(const std::string& url, const std::filesystem::path& destination,
                             std::string_view model_id, std::uint64_t approximate_size,
                             const ProgressSink& progress) const;

    static VoidResult verify_checksum(const std::filesystem::path& path, std::string_view expected_sha256);
    static VoidResult extract_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& destination);

private:
    std::filesystem::path models_dir_;
    ModelSource source_;
    std::shared_ptr<const platform::http::Client> http_;
};

}  // namespace murmo::stt
