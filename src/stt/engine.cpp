/*
 * Turns audio samples into text with a speech library that is reached through a table of C
 * functions. SttEngine::create picks Whisper or SenseVoice from the model id, or a stub that
 * returns empty text when the config names no model file. transcribe cuts the audio into pieces of
 * at most ten seconds and joins their texts, and decode_piece runs each one under a lock on the
 * single recognizer. Once the library has thrown during decoding, the engine counts as poisoned
 * and every later decoding fails with the stored reason.
 */
#include "stt/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "base/logging.hpp"
#include "base/text.hpp"

namespace murmo::stt {

namespace {

constexpr const char* kTarget = "murmo_lib::stt::engine";
namespace abi = platform::speech_library::abi;

// The language codes of Whisper's multilingual models (the tokenizer's language list).
constexpr std::array<std::string_view, 99> kWhisperLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};

// Lower-cases the text and cuts it before the first "_" or "-". Only ASCII letters and the
// Kelvin sign (whose lower case is "k") can lower-case into one of the codes we accept;
// every other character stays as it is and so never matches.
std::string language_stem(std::string_view language) {
    // "zh-CN" gives "zh" and "EN_us" gives "en". A text that starts with a separator gives an
    // empty stem, which matches no code.
    std::string out;
    for (std::size_t i = 0; i < language.size(); ++i) {
        char c = language[i];
        if (c == '_' || c == '-') break;
        if (language.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            // The sign takes three bytes in UTF-8; the loop's own step covers the third.
            i += 2;
            continue;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Frees the stream on every way out of decode_piece, including an exception. Null means that none
// was created.
struct StreamGuard {
    const platform::speech_library::Api* api;
    const abi::OfflineStream* stream;
    ~StreamGuard() {
        if (stream != nullptr) api->destroy_offline_stream(stream);
    }
};

// In decode_piece this is declared after the StreamGuard, so the result is released before the
// stream it came from.
struct ResultGuard {
    const platform::speech_library::Api* api;
    const abi::OfflineRecognizerResult* result;
    ~ResultGuard() {
        if (result != nullptr) api->destroy_offline_recognizer_result(result);
    }
};

// Catches what the library throws through its C interface (a corrupt model file).
template <class F>
std::expected<const abi::OfflineRecognizer*, std::string> guarded_create(F&& create) {
    // There are three outcomes: a recognizer, an error text for an exception, or a null pointer
    // passed on as a success. Callers must test for null as well.
    try {
        return create();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception from the speech library"));
    }
}

}  // namespace

// "yue-HK" gives "yue", while "fr" or an empty text falls back to "auto".
std::string normalize_language(std::string_view language) {
    std::string stem = language_stem(language);
    for (std::string_view known : {"auto", "yue", "zh", "en", "ja", "ko"}) {
        if (stem == known) return stem;
    }
    return "auto";
}

std::string whisper_library_language(std::string_view language) {
    // "pt-BR" gives "pt". "auto" and "yue" are not in the list and give the empty text.
    std::string stem = language_stem(language);
    if (std::find(kWhisperLanguages.begin(), kWhisperLanguages.end(), stem) != kWhisperLanguages.end()) return stem;
    return "";
}

Result<std::shared_ptr<SttEngine>> SttEngine::create(SttConfig config) {
    // Whisper models are named by their encoder file, the others by a single model file. Without
    // that path the engine will be a stub, so the library is not asked for and its absence does no
    // harm.
    const bool needs_library = config.model_id.starts_with("whisper") ? !config.encoder_path.empty()
                                                                       : !config.model_path.empty();
    if (!needs_library) return create(std::move(config), nullptr);
    auto api = platform::speech_library::bundled();
    // The load error is passed on instead of returned here, so that a missing path in the config
    // is reported before a missing library.
    if (!api) return create(std::move(config), nullptr, api.error());
    return create(std::move(config), *api);
}

Result<std::shared_ptr<SttEngine>> SttEngine::create(SttConfig config, const platform::speech_library::Api* api,
                                                     std::string_view load_error) {
    // Hands the recognizer over to the new engine, whose destructor frees it. Stubs get null for
    // both pointers.
    auto make = [](Kind kind, const platform::speech_library::Api* with_api, const abi::OfflineRecognizer* recognizer,
                   std::string model_id, std::string language) {
        return std::make_shared<SttEngine>(Key{}, kind, with_api, recognizer, std::move(model_id),
                                           std::move(language));
    };

    // Matches by prefix, so any id that begins with "whisper" takes this path.
    if (config.model_id.starts_with("whisper")) {
        if (config.encoder_path.empty()) {
            log::info(kTarget, "STT engine initialized in stub mode (no encoder_path), model_id={}", config.model_id);
            return make(Kind::Stub, nullptr, nullptr, config.model_id, config.language);
        }
        if (config.decoder_path.empty() || config.tokens_path.empty()) {
            return fail(AppError::stt("decoder_path and tokens_path are required for Whisper models"));
        }
        if (api == nullptr) {
            return fail(AppError::stt(fmt::format("Failed to create Whisper recognizer: {}", load_error)));
        }
        // An unknown language would end the process at the first decoding; "" lets the
        // library detect it. The engine keeps the setting as it is for the engine cache.
        const std::string library_language = whisper_library_language(config.language);
        // The braces zero every field not set below. The config holds bare pointers into the
        // strings of config and library_language, so those must stay unchanged and alive until the
        // create call has returned.
        abi::OfflineRecognizerConfig rc{};
        rc.feat_config.sample_rate = 16000;
        rc.feat_config.feature_dim = 512;
        rc.model_config.whisper.encoder = config.encoder_path.c_str();
        rc.model_config.whisper.decoder = config.decoder_path.c_str();
        rc.model_config.whisper.language = library_language.c_str();
        rc.model_config.whisper.task = "transcribe";
        rc.model_config.tokens = config.tokens_path.c_str();
        rc.model_config.num_threads = 1;
        rc.model_config.debug = 0;
        rc.model_config.provider = "cpu";
        rc.decoding_method = "greedy_search";
        auto recognizer = guarded_create([&] { return api->create_offline_recognizer(&rc); });
        if (!recognizer) {
            return fail(AppError::stt(fmt::format("Failed to create Whisper recognizer: {}", recognizer.error())));
        }
        // The library can refuse a config by returning null without throwing, and an engine must
        // not be built around that.
        if (*recognizer == nullptr) {
            return fail(AppError::stt("Failed to create Whisper recognizer: Failed to create recognizer"));
        }
        log::info(kTarget, "STT engine initialized with Whisper encoder={}, language={}", config.encoder_path,
                  config.language);
        return make(Kind::Whisper, api, *recognizer, config.model_id, config.language);
    }

    // Here the normalized code goes both to the library and into the engine, whereas the Whisper
    // branch stores the setting as given.
    const std::string language = normalize_language(config.language);
    if (config.model_path.empty()) {
        log::info(kTarget, "STT engine initialized in stub mode (no model_path), model_id={}", config.model_id);
        return make(Kind::Stub, nullptr, nullptr, config.model_id, language);
    }
    // Checked before the library pointer, so an incomplete config gets its own message even when
    // the library failed to load.
    if (config.tokens_path.empty()) return fail(AppError::stt("tokens_path is required when model_path is set"));
    log::info(kTarget, "SttEngine: creating SenseVoice recognizer model={}, tokens={}, language={}", config.model_path,
              config.tokens_path, language);
    if (api == nullptr) {
        return fail(AppError::stt(fmt::format("Failed to create SenseVoice recognizer: {}", load_error)));
    }
    // As above, the pointers set here borrow from config and language, which live until the
    // function returns.
    abi::OfflineRecognizerConfig rc{};
    rc.feat_config.sample_rate = 16000;
    rc.feat_config.feature_dim = 80;
    rc.model_config.sense_voice.model = config.model_path.c_str();
    rc.model_config.sense_voice.language = language.c_str();
    rc.model_config.sense_voice.use_itn = 1;
    rc.model_config.tokens = config.tokens_path.c_str();
    rc.model_config.num_threads = 1;
    rc.model_config.debug = 0;
    rc.model_config.provider = "cpu";
    auto recognizer = guarded_create([&] { return api->create_offline_recognizer(&rc); });
    if (!recognizer) {
        return fail(AppError::stt(fmt::format("Failed to create SenseVoice recognizer: {}", recognizer.error())));
    }
    if (*recognizer == nullptr) {
        return fail(AppError::stt("Failed to create SenseVoice recognizer: Failed to create recognizer"));
    }
    log::info(kTarget, "STT engine initialized with model={}, language={}", config.model_path, config.language);
    return make(Kind::SenseVoice, api, *recognizer, config.model_id, language);
}

SttEngine::~SttEngine() {
    // Goes through the function table, which must therefore outlive the engine. A stub has no
    // recognizer and nothing to free.
    if (recognizer_ != nullptr) api_->destroy_offline_recognizer(recognizer_);
}

// Each piece gets a fresh stream, which is fed, decoded and read in that order. The lock is held
// throughout, so threads sharing an engine decode one after the other.
Result<std::string> SttEngine::decode_piece(std::span<const float> piece, std::uint32_t sample_rate) const {
    std::lock_guard guard(lock_);
    if (poisoned_) return fail(AppError::stt(fmt::format("Recognizer lock poisoned: {}", *poisoned_)));
    try {
        StreamGuard stream{api_, api_->create_offline_stream(recognizer_)};
        // A null stream fails only this call; the engine is not poisoned and may be used again.
        if (stream.stream == nullptr) return fail(AppError::stt("Failed to create recognizer stream"));
        api_->accept_waveform_offline(stream.stream, static_cast<std::int32_t>(sample_rate), piece.data(),
                                      static_cast<std::int32_t>(piece.size()));
        api_->decode_offline_stream(recognizer_, stream.stream);
        ResultGuard result{api_, api_->get_offline_stream_result(stream.stream)};
        // A missing result or text counts as silence, not as an error.
        if (result.result == nullptr || result.result->text == nullptr) return std::string();
        // The text belongs to the library's result, so it is copied into the returned string
        // before the guards free it.
        return std::string(base::trim_white_space(result.result->text));
    } catch (const std::exception& e) {
        // After an exception the recognizer's state is unknown, so it is not used again. The two
        // guards have already released the stream and the result at this point.
        poisoned_ = fmt::format("decoding failed inside the speech library: {}", e.what());
    } catch (...) {
        poisoned_ = "decoding failed inside the speech library";
    }
    return fail(AppError::stt(fmt::format("Recognizer lock poisoned: {}", *poisoned_)));
}

Result<std::string> SttEngine::transcribe(std::span<const float> samples, std::uint32_t sample_rate) const {
    const std::size_t n = samples.size();
    // The test for a zero rate also protects the divisions by rate and piece_len below.
    if (kind_ == Kind::Stub || n == 0 || sample_rate == 0) return std::string();
    const float rate = static_cast<float>(sample_rate);
    const float duration = static_cast<float>(n) / rate;
    log::info(kTarget, "SttEngine: {} samples ({:.1f}s) at {}Hz", n, duration, sample_rate);
    // Measured on the caller's samples, before any padding: 4000 samples at 16000 Hz are 0.25 s
    // and give empty text without decoding.
    if (duration < 0.3f) {
        log::debug(kTarget, "SttEngine: skipping {:.2f}s segment (too short, min 0.3s)", duration);
        return std::string();
    }

    // Owns the padded copy that audio may point to, so it must live as long as the loop below. For
    // Whisper it stays empty and the samples are used without copying.
    std::vector<float> padded;
    std::span<const float> audio = samples;
    if (kind_ == Kind::SenseVoice) {
        // Leading silence helps SenseVoice with speech that starts right at the first sample.
        const auto pad = static_cast<std::size_t>(rate * 0.3f);
        // At 16000 Hz this puts 4800 zero samples in front.
        padded.assign(pad, 0.0f);
        padded.insert(padded.end(), samples.begin(), samples.end());
        audio = padded;
    }

    const auto piece_len = static_cast<std::size_t>(rate * 10.0f);
    // Division rounded up. For SenseVoice, 25 s at 16000 Hz are 400000 + 4800 = 404800 samples;
    // with a piece_len of 160000 that makes 3 pieces, the last with 84800 samples.
    const std::size_t pieces = (audio.size() + piece_len - 1) / piece_len;
    if (pieces >= 2) {
        log::info(kTarget, "SttEngine: splitting {:.1f}s audio into {} chunks of max {}s", duration, pieces, 10);
    }

    std::string joined;
    for (std::size_t index = 0; index < pieces; ++index) {
        // Pieces follow each other without overlap, and the last one takes what is left.
        auto piece = audio.subspan(index * piece_len, std::min(piece_len, audio.size() - index * piece_len));
        const float piece_duration = static_cast<float>(piece.size()) / rate;
        // Drops a tiny rest after the last full piece: 320800 samples at 16000 Hz leave a third
        // piece of 800 samples, or 0.05 s.
        if (piece_duration < 0.1f) {
            log::debug(kTarget, "SttEngine: skipping tiny chunk {}/{} ({:.2f}s)", index + 1, pieces, piece_duration);
            continue;
        }
        log::debug(kTarget, "SttEngine: chunk {}/{} ({:.1f}s, {} samples)", index + 1, pieces, piece_duration,
                   piece.size());
        auto text = decode_piece(piece, sample_rate);
        // One failed piece fails the whole call, and the text of the earlier pieces is discarded.
        if (!text) return fail(text.error());
        log::debug(kTarget, "SttEngine: chunk {}/{} result: {:?}", index + 1, pieces, *text);
        // Silent pieces are passed over before the separator is added, so they leave no double
        // spaces.
        if (text->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *text;
    }
    log::info(kTarget, "SttEngine: transcript={:?}", joined);
    return joined;
}

}  // namespace murmo::stt
