/*
 * Builds records with fixed contents, so that calling a builder twice with the same arguments
 * gives equal records and a test can compare stored or sent text with a freshly built one.
 * LogCapture points the logger at a temporary home folder and splits the resulting file into
 * messages.
 */
#pragma once
// Records and helpers shared by the data-collection tests.

#include <string>
#include <vector>

#include "base/logging.hpp"
#include "data_collector/types.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector::testing {

inline SessionRecord session(std::string id, std::string raw = "今天开会") {
    SessionRecord record;
    record.id = std::move(id);
    record.timestamp = "1765900000123";
    record.duration_seconds = 2.5;
    record.stt_provider = "sensevoice";
    record.mode = "dictation";
    // The raw text is stored bare and the other two gain a full stop, so a mix-up between raw and
    // polished text shows in a comparison.
    record.raw_text = raw;
    record.polished_text = raw + "。";
    record.final_text = raw + "。";
    record.injection_success = true;
    record.dictionary_hit_count = 1;
    record.dictionary_hits = {"开会"};
    record.hotwords = {"开会", "murmo"};
    record.polish_enabled = true;
    return record;
}

inline JudgeSample judge(std::string id, std::vector<std::string> accepted) {
    JudgeSample sample;
    sample.id = std::move(id);
    sample.timestamp = "1765900000456";
    sample.session_id = "s-1";
    sample.raw_text = "叫 murmo";
    sample.polished_text = "叫 murmo。";
    sample.injected_text = "叫 murmo。";
    sample.hotwords = {"开会"};
    sample.edit_snapshots = {"叫 murmo。", "叫 Murmo。"};
    // Copied here before the next line moves the list away; swapping the two would leave
    // judge_output empty.
    sample.judge_output = accepted;
    sample.accepted_words = std::move(accepted);
    return sample;
}

inline CorrectionPair correction(std::string id) {
    CorrectionPair pair;
    pair.id = std::move(id);
    pair.timestamp = "1765900000456";
    pair.session_id = "s-1";
    pair.raw_text = "叫 murmo";
    pair.polished_text = "叫 murmo。";
    pair.injected_text = "叫 murmo。";
    // Differs from the injected text only in the capital of "Murmo", the one learned word.
    pair.final_edited_text = "叫 Murmo。";
    pair.learned_words = {"Murmo"};
    return pair;
}

// Sends the log to murmo.log in a home folder of its own (default filter, no colour).
class LogCapture {
public:
    // The variables must be set before the logger reads them, so it is initialised in the body,
    // after all members.
    LogCapture()
        : home_("HOME", home_dir_.path().string()), filter_("MURMO_LOG", std::nullopt), colour_("NO_COLOR", "1") {
        log::init_from_environment();
    }
    std::string text() const { return test::read_file(home_dir_.path() / "murmo.log"); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    // The lines written under the target, in order, as "LEVEL message".
    std::vector<std::string> messages(const std::string& target) const {
        std::vector<std::string> found;
        // The space before and the colon after keep longer target names that merely contain this
        // one from matching.
        const std::string marker = " " + target + ": ";
        std::string all = text();
        std::size_t start = 0;
        while (start < all.size()) {
            auto end = all.find('\n', start);
            // A last line without a newline still counts.
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            // "<27-character time> LEVEL target: message", the level right-aligned in 5.
            if (auto at = line.find(marker); at != std::string::npos && line.size() > 33) {
                // The time fills columns 0 to 26 and a space column 27, so the level is in 28 to
                // 32; " INFO" becomes "INFO". The length test above keeps this cut in range.
                std::string level = line.substr(28, 5);
                level.erase(0, level.find_first_not_of(' '));
                found.push_back(level + " " + line.substr(at + marker.size()));
            }
            start = end + 1;
        }
        return found;
    }

private:
    // Declared first because home_ takes its path from it during construction.
    test::TempDir home_dir_;
    test::ScopedEnv home_;
    test::ScopedEnv filter_;
    test::ScopedEnv colour_;
};

}  // namespace murmo::data_collector::testing
