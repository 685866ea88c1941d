// The record of a finished session, kept in the local data collection, and the texts the
// correction monitor later reads of it.

#include <algorithm>

#include "base/logging.hpp"
#include "base/uuid.hpp"
#include "data_collector/types.hpp"
#include "dictionary/frequency.hpp"
#include "session/manager.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";

// The texts of the words whose ids are among the hits, in dictionary order, each word once.
std::vector<std::string> hit_texts(const std::vector<config::DictionaryWord>& words,
                                   const std::vector<std::string>& hit_ids) {
    std::vector<std::string> texts;
    for (const auto& word : words) {
        if (std::find(hit_ids.begin(), hit_ids.end(), word.id) != hit_ids.end()) texts.push_back(word.text);
    }
    return texts;
}

}  // namespace

std::string stt_provider_name(const config::AppConfig& settings) {
    if (settings.stt.provider == "volc" && settings.volc_asr.enabled) return "volc";
    if (settings.stt.model_id.starts_with("whisper")) return "whisper";
    return "sensevoice";
}

void SessionManager::record_session_data(const std::optional<std::string>& session_id,
                                         std::optional<double> duration_seconds, const std::string& raw_text,
                                         const std::string& polished_text, const std::string& final_text,
                                         std::string_view mode, bool injection_success) {
    data_collector::SessionRecord record;
    // An id made here is not stored: later readers keep seeing no session.
    record.id = session_id ? *session_id : base::new_uuid_v4();
    record.timestamp = data_collector::record_timestamp();
    {
        auto settings = state_->config->lock();
        const auto& words = settings->dictionary.words;
        record.stt_provider = stt_provider_name(*settings);
        for (const auto& word : words) record.hotwords.push_back(word.text);
        record.dictionary_hits = hit_texts(words, dictionary::frequency::count_hits(polished_text, words));
        record.polish_enabled = settings->polish.enabled;
        record.translation_enabled = settings->translation.enabled;
    }
    record.dictionary_hit_count = static_cast<std::uint32_t>(record.dictionary_hits.size());
    record.duration_seconds = duration_seconds;
    record.mode = std::string(mode);
    record.raw_text = raw_text;
    record.polished_text = polished_text;
    record.final_text = final_text;
    record.injection_success = injection_success;

    state_->last_raw_text->set(raw_text);
    state_->last_polished_text->set(polished_text);
    state_->last_hotwords->set(record.hotwords);
    state_->last_dictionary_hits->set(record.dictionary_hits);

    if (auto written = state_->data_dir->record_session(record); !written) {
        log::warn(kTarget, "Failed to record session data: {}", written.error());
    }
}

}  // namespace murmo::session
