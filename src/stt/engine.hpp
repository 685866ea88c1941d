#pragma once
// The local recogniser: one offline recogniser of the speech library (SenseVoice or Whisper),
// or a stub that hears nothing when the model files are missing. Decodings on one engine are
// serialized; audio is decoded in pieces of at most 10 s.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "platform/speech_library/library.hpp"
#include "stt/types.hpp"

namespace murmo::stt {

// "auto", "yue", "zh", "en", "ja" or "ko".
std::string normalize_language(std::string_view language);

// The language handed to a Whisper recogniser: the plain Whisper code when Whisper knows it,
// else "" (the library then detects the language itself).
std::string whisper_library_language(std::string_view language);

class Transcribe {
public:
    virtual ~Transcribe() = default;
    virtual Result<std::string> transcribe(std::span<const float> samples, std::uint32_t sample_rate) const = 0;
};

class SttEngine final : public Transcribe {
public:
    enum class Kind { SenseVoice, Whisper, Stub };

    // Loads the model (seconds): run it on the blocking pool.
    static Result<std::shared_ptr<SttEngine>> create(SttConfig config);
    // With a given library (tests); nullptr means the library could not be loaded, with
    // `load_error` saying why.
    static Result<std::shared_ptr<SttEngine>> create(SttConfig config, const platform::speech_library::Api* api,
                                                     std::string_view load_error = "speech library not loaded");

    // Engines are made by create() only; the key keeps the constructor out of other hands
    // while letting std::make_shared call it.
    class Key {
        friend class SttEngine;
        Key() = default;
    };
    SttEngine(Key, Kind kind, const platform::speech_library::Api* api,
              const platform::speech_library::abi::OfflineRecognizer* recognizer, std::string model_id,
              std::string language)
        : kind_(kind), api_(api), recognizer_(recognizer), model_id_(std::move(model_id)), language_(std::move(language)) {}

    SttEngine(const SttEngine&) = delete;
    SttEngine& operator=(const SttEngine&) = delete;
    ~SttEngine() override;

    Result<std::string> transcribe(std::span<const float> samples, std::uint32_t sample_rate) const override;

    Kind kind() const { return kind_; }
    // The engine cache compares these with the settings.
    const std::string& model_id() const { return model_id_; }
    const std::string& language() const { return language_; }

private:
    Result<std::string> decode_piece(std::span<const float> piece, std::uint32_t sample_rate) const;

    Kind kind_;
    const platform::speech_library::Api* api_;
    const platform::speech_library::abi::OfflineRecognizer* recognizer_;
    std::string model_id_;
    std::string language_;
    mutable std::mutex lock_;
    // Set when a decoding failed half-way inside the library; the recogniser is not trusted
    // again, like a lock whose holder panicked.
    mutable std::optional<std::string> poisoned_;
};

}  // namespace murmo::stt
