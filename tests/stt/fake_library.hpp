/*
 * Calls follow the engine's own order: create copies the config into the script, accept logs each
 * piece, decode may throw, and get_result hands out the next text. api() packs these functions
 * into the table that SttEngine::create takes. Tests reset the script before building an engine,
 * and set texts or failure flags before the call that reads them. Nothing is locked, so it suits
 * use from one thread at a time.
 */
#pragma once
// A stand-in for the speech library's recogniser entry points that records what the engine
// passes and answers with scripted texts. Plain functions over one global script, as the
// library's C interface demands.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech_library/library.hpp"

namespace murmo::test::fake_library {

namespace abi = platform::speech_library::abi;

// The defaults describe a library that works and hears nothing.
struct Script {
    std::vector<std::size_t> piece_lengths;  // one entry per decoded piece
    std::vector<int> piece_rates;
    std::deque<std::string> texts;  // answered in order; "" once they run out
    bool return_null_recognizer = false;
    bool throw_on_create = false;
    bool throw_on_decode = false;
    // Empty until create gets past its throw check. The copy is shallow, so its text pointers must
    // not be followed later.
    std::optional<abi::OfflineRecognizerConfig> last_config;
    std::string sense_voice_language;
    std::string whisper_language;
    std::string decoding_method;
    // Copies of the texts the config pointed to (the pointers die with the engine's config).
    std::string sense_voice_model, tokens, provider, whisper_encoder, whisper_decoder, whisper_task;
    int streams_open = 0;
    int results_open = 0;
    int recognizers_destroyed = 0;
};

inline Script& script() {
    static Script instance;
    return instance;
}

// Assigns in place, so references from script() stay valid. A stream still open at this point
// would later take its counter to -1.
inline void reset() { script() = Script{}; }

// Only the addresses of these tokens matter, as non-null opaque handles. All recognisers share
// one, and so do all streams.
inline int recognizer_token = 0;
inline int stream_token = 0;
// Backs the pointer in result_record. The next get_result overwrites both, so a caller must copy
// the text before then.
inline std::string result_text;
inline abi::OfflineRecognizerResult result_record{};

inline const abi::OfflineRecognizer* create(const abi::OfflineRecognizerConfig* config) {
    auto& s = script();
    if (s.throw_on_create) throw std::runtime_error("Load model from x failed: Protobuf parsing failed.");
    s.last_config = *config;
    s.sense_voice_language = config->model_config.sense_voice.language ? config->model_config.sense_voice.language : "";
    // Null is kept apart from "" here, because an empty language is a meaningful value for
    // Whisper.
    s.whisper_language = config->model_config.whisper.language ? config->model_config.whisper.language : "(null)";
    s.decoding_method = config->decoding_method ? config->decoding_method : "";
    auto text = [](const char* p) { return std::string(p ? p : "(null)"); };
    s.sense_voice_model = text(config->model_config.sense_voice.model);
    s.tokens = text(config->model_config.tokens);
    s.provider = text(config->model_config.provider);
    s.whisper_encoder = text(config->model_config.whisper.encoder);
    s.whisper_decoder = text(config->model_config.whisper.decoder);
    s.whisper_task = text(config->model_config.whisper.task);
    // Comes after the recording, so the config can be inspected even when creation fails.
    if (s.return_null_recognizer) return nullptr;
    return reinterpret_cast<const abi::OfflineRecognizer*>(&recognizer_token);
}
inline void destroy(const abi::OfflineRecognizer*) { ++script().recognizers_destroyed; }
inline const abi::OfflineStream* create_stream(const abi::OfflineRecognizer*) {
    ++script().streams_open;
    return reinterpret_cast<const abi::OfflineStream*>(&stream_token);
}
inline void destroy_stream(const abi::OfflineStream*) { --script().streams_open; }
inline void accept(const abi::OfflineStream*, std::int32_t rate, const float*, std::int32_t n) {
    script().piece_lengths.push_back(static_cast<std::size_t>(n));
    script().piece_rates.push_back(rate);
}
inline void decode(const abi::OfflineRecognizer*, const abi::OfflineStream*) {
    if (script().throw_on_decode) throw std::runtime_error("decoder blew up");
}
inline const abi::OfflineRecognizerResult* get_result(const abi::OfflineStream*) {
    auto& s = script();
    // The text is copied before pop_front destroys the original.
    result_text = s.texts.empty() ? "" : s.texts.front();
    if (!s.texts.empty()) s.texts.pop_front();
    result_record.text = result_text.c_str();
    ++s.results_open;
    return &result_record;
}
inline void destroy_result(const abi::OfflineRecognizerResult*) { --script().results_open; }

inline const platform::speech_library::Api* api() {
    // Built once and valid until the program ends. Entries not set here stay as Api's construction
    // leaves them, so the engine must not call them.
    static platform::speech_library::Api fake = [] {
        platform::speech_library::Api a;
        a.version = abi::kPinnedVersion;
        a.create_offline_recognizer = create;
        a.destroy_offline_recognizer = destroy;
        a.create_offline_stream = create_stream;
        a.destroy_offline_stream = destroy_stream;
        a.accept_waveform_offline = accept;
        a.decode_offline_stream = decode;
        a.get_offline_stream_result = get_result;
        a.destroy_offline_recognizer_result = destroy_result;
        return a;
    }();
    return &fake;
}

}  // namespace murmo::test::fake_library
