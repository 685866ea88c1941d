/*
 * Builds the JSON that opens a cloud recognition session, and prepares text for its log lines. The
 * payload depends only on the engine's configuration and the sample rate. Hotwords are the one
 * optional part, and the helpers for quoting and for cutting text keep their log preview short and
 * on one line.
 */
#include "stt/volc_asr.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"
#include "base/uuid.hpp"

namespace murmo::stt {

namespace volc_asr {

namespace {

// The first `count` characters of valid UTF-8 text (never cutting inside a character).
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // The cut falls where character count + 1 begins. With count 2, "aéb" has its third start
        // at byte 3, so the view keeps the three bytes of "aé".
        if (starts_character && seen++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters are control characters too.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string new_connect_id() { return base::new_uuid_v4(); }

}  // namespace volc_asr

nlohmann::json VolcAsrEngine::build_full_client_payload(std::uint32_t sample_rate) const {
    using nlohmann::json;
    json audio = json::object();
    audio["bits"] = 16;
    audio["channel"] = 1;
    audio["format"] = "pcm";
    audio["language"] = config_.language;
    audio["rate"] = sample_rate;

    json request = json::object();
    // Follows the hotword list, as the corpus below does: both are off when it is empty.
    request["enable_ddc"] = !config_.hotwords.empty();
    request["enable_itn"] = true;
    request["enable_punc"] = true;
    request["model_name"] = "bigmodel";
    if (!config_.hotwords.empty()) {
        json words = json::array();
        for (const auto& word : config_.hotwords) words.push_back(json::object({{"word", word}}));
        // Malformed UTF-8 in a word becomes U+FFFD rather than failing the whole request.
        std::string corpus = json::object({{"hotwords", words}}).dump(-1, ' ', false, json::error_handler_t::replace);
        // Checked first so that the preview is not built for nothing. The length counts bytes,
        // while the preview is cut at 120 characters.
        if (log::enabled(log::Level::Info, volc_asr::kLogTarget)) {
            log::write(log::Level::Info, volc_asr::kLogTarget, "Volc ASR hotword corpus context prepared",
                       {{"corpus_context_len", std::to_string(corpus.size())},
                        {"corpus_context_preview", volc_asr::quoted(volc_asr::first_characters(corpus, 120))}});
        }
        // The context is a string that holds JSON, not a nested object, so its quotes are escaped
        // again when the whole payload is serialized.
        request["corpus"] = json::object({{"context", std::move(corpus)}});
    }

    json payload = json::object();
    payload["audio"] = std::move(audio);
    payload["request"] = std::move(request);
    payload["user"] = json::object({{"uid", "murmo"}});
    return payload;
}

}  // namespace murmo::stt
