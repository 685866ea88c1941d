// What a judge run leaves with the data collector: always a judge sample, and a
// correction pair when words were learned.
#include <set>

#include "base/logging.hpp"
#include "base/unicode_text.hpp"
#include "base/uuid.hpp"
#include "data_collector/types.hpp"
#include "injection/monitor.hpp"
#include "state/app_state.hpp"

namespace murmo::injection::monitor {

namespace {

constexpr const char* kTarget = "murmo_lib::injection::monitor";

// The most recent recorded dictation, each slot copied under its own lock.
struct LastDictation {
    std::optional<std::string> session_id;
    // Set from record_timestamp() when the copy is made, not read from a slot of the state like
    // the other fields.
    std::string timestamp;
    std::string raw_text;
    std::string polished_text;
    std::vector<std::string> hotwords;
    std::vector<std::string> dictionary_hits;
};

// Copies everything in one place so that both records of a run are filled from the same values,
// even if a new dictation replaces the slots while the first record is being written.
LastDictation last_dictation(state::AppState& state) {
    LastDictation last;
    last.session_id = state.last_session_id->copy();
    last.timestamp = data_collector::record_timestamp();
    last.raw_text = state.last_raw_text->copy();
    last.polished_text = state.last_polished_text->copy();
    last.hotwords = state.last_hotwords->copy();
    last.dictionary_hits = state.last_dictionary_hits->copy();
    return last;
}

// The judge's words that the dictionary already had, compared lower-cased.
std::vector<std::string> already_known(const std::vector<std::string>& judge_output,
                                       const std::vector<std::string>& existing) {
    std::set<std::string, std::less<>> known;
    for (const auto& text : existing) known.insert(base::to_lower(text));
    std::vector<std::string> found;
    for (const auto& word : judge_output) {
        // Only the comparison is lower-cased; the word is returned in the judge's spelling and
        // order. With "Kubernetes" in the dictionary and the output "kubernetes", "Redis", the
        // result is "kubernetes".
        if (known.contains(base::to_lower(word))) found.push_back(word);
    }
    return found;
}

}  // namespace

// Fills both records from one copy of the last dictation plus the arguments. An empty `accepted`
// means a sample alone, which is how `run` reports a failed judge or one that found no words.
void record_judge_and_correction(state::AppState& state, const std::string& injected_text,
                                 const std::vector<std::string>& snapshots, const std::vector<std::string>& judge_output,
                                 const std::vector<std::string>& accepted, const std::vector<std::string>& existing) {
    const LastDictation last = last_dictation(state);

    data_collector::JudgeSample sample;
    // Each record gets its own id; what the sample and the pair of one run share is the timestamp
    // and the session id.
    sample.id = base::new_uuid_v4();
    sample.timestamp = last.timestamp;
    sample.session_id = last.session_id;
    sample.raw_text = last.raw_text;
    sample.polished_text = last.polished_text;
    sample.injected_text = injected_text;
    sample.hotwords = last.hotwords;
    sample.dictionary_hits = last.dictionary_hits;
    sample.edit_snapshots = snapshots;
    sample.judge_output = judge_output;
    sample.accepted_words = accepted;
    // For information only: words listed here are not taken out of `accepted_words`, so a word can
    // appear in both.
    sample.filtered_existing = already_known(judge_output, existing);
    sample.user_undone = false;
    // A failed write is logged and the function goes on, so the correction pair is still
    // attempted.
    if (auto written = state.data_dir->record_judge_sample(sample); !written) {
        log::warn(kTarget, "Failed to record judge sample: {}", written.error());
    }
    if (accepted.empty()) return;

    data_collector::CorrectionPair pair;
    pair.id = base::new_uuid_v4();
    pair.timestamp = last.timestamp;
    pair.session_id = last.session_id;
    pair.raw_text = last.raw_text;
    pair.polished_text = last.polished_text;
    pair.injected_text = injected_text;
    // The last edit that passed the filters, which need not be the field's last state: a field
    // emptied at the end resembles the text too little and is dropped before this point. Sampling
    // keeps the last entry, so it is not lost there. The guard is needed because back() on an
    // empty vector is undefined.
    pair.final_edited_text = snapshots.empty() ? std::string() : snapshots.back();
    pair.hotwords = last.hotwords;
    pair.dictionary_hits = last.dictionary_hits;
    pair.learned_words = accepted;
    if (auto written = state.data_dir->record_correction(pair); !written) {
        log::warn(kTarget, "Failed to record correction pair: {}", written.error());
    }
}

}  // namespace murmo::injection::monitor
