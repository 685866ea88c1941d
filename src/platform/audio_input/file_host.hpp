#pragma once
// A capture source that plays a WAV file as if it were a microphone: one input device whose
// default configuration is the file's channel count and rate, delivering buffers of the
// file's frames on a thread of its own, paced like a real device (or as fast as possible).

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/audio_input/audio_input.hpp"

namespace murmo::platform::audio_input {

struct FileSourceOptions {
    std::filesystem::path wav;
    std::string device_name = "File input";
    std::size_t frames_per_buffer = 480;
    // 1.0 plays in real time; 0 delivers every buffer at once.
    double pace = 1.0;
};

class FileAudioHost final : public AudioHost {
public:
    explicit FileAudioHost(FileSourceOptions options) : options_(std::move(options)) {}

    std::expected<std::vector<Device>, std::string> devices() override;
    std::optional<Device> default_input_device() override;
    std::expected<StreamConfig, std::string> default_input_config(const Device& device) override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const Device& device,
                                                                                const StreamConfig& config,
                                                                                DataCallback on_data,
                                                                                ErrorCallback on_error) override;

private:
    FileSourceOptions options_;
};

}  // namespace murmo::platform::audio_input
