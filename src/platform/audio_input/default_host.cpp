#include <cstdlib>
#include <filesystem>

#include "base/logging.hpp"
#include "platform/audio_input/audio_input.hpp"
#include "platform/audio_input/file_host.hpp"

namespace murmo::platform::audio_input {

namespace {

AudioHost& choose_default_host() {
    const char* file = std::getenv(kAudioInputFileVariable);
    if (file == nullptr || *file == '\0') return portaudio_host();
    log::warn("murmo_lib::audio::capture", "{} is set: capture plays {} in real time instead of the microphone",
              kAudioInputFileVariable, file);
    // Paced like a device: the file's audio arrives no faster than it would be spoken.
    static FileAudioHost host({std::filesystem::path(file), "File input", 480, 1.0});
    return host;
}

}  // namespace

AudioHost& default_host() {
    static AudioHost& host = choose_default_host();
    return host;
}

}  // namespace murmo::platform::audio_input
