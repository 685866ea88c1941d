/*
 * Runs after an insertion on a pool thread and turns the user's corrections of the inserted text
 * into dictionary words. Control goes from the checks in `run` to `watch`, which polls the focused
 * field, then through `edits_for_judge` to the judge, the records and the dictionary. The state's
 * `monitor_generation` is the only stop signal: whoever increments it ends the older watch at its
 * next poll. Settings are read in short locked steps and copied out, so no settings guard taken
 * here is held during the watch or the judge's request.
 */
#include "injection/monitor.hpp"

#include <optional>
#include <thread>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "dictionary/commands.hpp"
#include "dictionary/judge.hpp"
#include "injection/focus_check.hpp"
#include "polish/commands.hpp"
#include "proxy/resolve.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace murmo::injection::monitor {

namespace {

constexpr const char* kTarget = "murmo_lib::injection::monitor";

using platform::accessibility::ElementId;
using platform::accessibility::TextValue;

void pause(const Pacing& pacing, std::chrono::milliseconds duration) {
    if (pacing.sleep) {
        pacing.sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// Compares for inequality, so one increment is enough to end every watch started with an earlier
// value. It is polled, not waited on: a watch notices the change only after its current pause.
bool superseded(const state::AppState& state, std::uint64_t generation) {
    return state.monitor_generation->load(std::memory_order_acquire) != generation;
}

// The field's states from the first read that shows the inserted text until the window
// ends, the focus leaves that field or a newer recording or insertion begins. Only
// changes are kept; nothing when the field does not show the text at first.
std::optional<std::vector<std::string>> watch(state::AppState& state, std::string_view trimmed,
                                              std::uint64_t generation, const Pacing& pacing) {
    auto initial = focus_check::get_focused_text_value();
    if (!initial) {
        log::debug(kTarget, "monitor: initial read returned None; skip");
        return std::nullopt;
    }
    // Without the inserted text in this first read there is no proof that the focused field is the
    // one that received it, so nothing from it is kept.
    if (initial->text.find(trimmed) == std::string::npos) {
        log::debug(kTarget, "monitor: injected text not visible in initial read; skip");
        return std::nullopt;
    }
    // The element is kept apart because the next line moves the text out of `initial`; later reads
    // are compared with this id.
    const ElementId watched = initial->element;
    std::vector<std::string> snapshots{std::move(initial->text)};
    // The window is counted from the first successful read, so the initial delay in `run` is not
    // part of it.
    const auto start = pacing.now();
    for (;;) {
        pause(pacing, kPollInterval);
        // Checked after the pause and before the next read, so text put in by a newer insertion is
        // not taken for an edit of this one. The states gathered so far are still returned and
        // judged.
        if (superseded(state, generation)) {
            log::debug(kTarget, "monitor: superseded by new recording / inject; settle");
            break;
        }
        // The cast drops fractions: 9.9 s counts as 9 and polling goes on, 10.0 s ends it. With
        // reads that take no time, polls at 0.5 s to 9.5 s read the field and the one at 10 s
        // stops before reading.
        if (std::chrono::duration_cast<std::chrono::seconds>(pacing.now() - start) >= kWatchWindow) {
            log::debug(kTarget, "monitor: window elapsed");
            break;
        }
        auto value = focus_check::get_focused_text_value();
        // Another element's text is not an edit of ours, whatever it holds.
        if (!value || value->element != watched) {
            log::debug(kTarget, "monitor: focus left readable control; settle");
            break;
        }
        // Compared with the last state only, so A, B, A is kept as three entries while an
        // unchanged field adds none. `snapshots` starts with the first read, which makes back()
        // valid here.
        if (value->text != snapshots.back()) snapshots.push_back(std::move(value->text));
    }
    return snapshots;
}

std::optional<polish::PolishCredentials> judge_credentials(state::AppState& state) {
    // Declared outside the locked block so that the result outlives the guard and the logging
    // below runs with the settings unlocked.
    std::expected<polish::PolishCredentials, std::string> resolved;
    const auto token = proxy::read_access_token();  // never under the settings lock: it may prompt
    {
        auto settings = state.config->lock();
        resolved = polish::resolve_polish_credentials(*settings, token);
    }
    if (!resolved) {
        log::info(kTarget, "monitor: skip learning ({}）", resolved.error());
        return std::nullopt;
    }
    // Resolving can succeed with blank parts; the request needs all three, so one empty value is
    // enough to skip learning.
    if (resolved->base_url.empty() || resolved->model.empty() || resolved->api_key.empty()) {
        log::info(kTarget, "monitor: AI credentials not configured; skip learning");
        return std::nullopt;
    }
    return std::move(*resolved);
}

// Returns copies of the words' texts, so the judge and the records can use them after the guard is
// gone, even if the settings change meanwhile.
std::vector<std::string> dictionary_texts(state::AppState& state) {
    auto settings = state.config->lock();
    std::vector<std::string> texts;
    texts.reserve(settings->dictionary.words.size());
    for (const auto& word : settings->dictionary.words) texts.push_back(word.text);
    return texts;
}

bool auto_learn_enabled(state::AppState& state) { return state.config->lock()->dictionary.auto_learn_enabled; }

}  // namespace

std::expected<void, std::string> run(framework::App& app, const std::string& text, std::uint64_t generation,
                                     const Pacing& pacing) {
    auto state = app.states().try_get<state::AppState>();
    if (!state) return {};
    if (!auto_learn_enabled(*state)) {
        log::debug(kTarget, "monitor: auto-learn disabled; skip");
        return {};
    }
    const std::string_view trimmed = base::trim_white_space(text);
    // An empty text must stop here: find() locates an empty string in any text, so the visibility
    // check in `watch` would pass for every field.
    if (trimmed.empty()) return {};
    pause(pacing, kInitialDelay);
    // A newer recording or insertion may have begun during the delay; leaving now avoids reading a
    // field that belongs to it.
    if (superseded(*state, generation)) return {};

    auto snapshots = watch(*state, trimmed, generation, pacing);
    if (!snapshots) return {};
    // The first state still holds the inserted text and is dropped here, so a field that was never
    // edited gives an empty list and costs no request.
    auto sampled = edits_for_judge(*snapshots, trimmed);
    if (sampled.empty()) {
        log::debug(kTarget, "monitor: no snapshots look like in-place edits of injected; skip");
        return {};
    }

    auto credentials = judge_credentials(*state);
    if (!credentials) return {};
    const auto existing = dictionary_texts(*state);
    auto judged = dictionary::judge::inner_judge_dictionary(credentials->base_url, credentials->model,
                                                            credentials->api_key, text, sampled, existing,
                                                            pacing.judge_limits);
    if (!judged) {
        log::warn(kTarget, "monitor: LLM judge failed: {}", judged.error().to_string());
        // A failed request still leaves a judge sample, with empty output. The empty accepted list
        // keeps the correction pair from being written.
        record_judge_and_correction(*state, text, sampled, {}, {}, existing);
        return {};
    }
    std::vector<std::string> words;
    for (const auto& learned : *judged) words.push_back(learned.word);
    // The records are written before any word is added, so an undo always finds its sample.
    record_judge_and_correction(*state, text, sampled, words, words, existing);
    if (judged->empty()) {
        log::debug(kTarget, "monitor: judge returned no words");
        return {};
    }
    log::write(log::Level::Info, kTarget, "auto-dictionary: adding candidates", {{"count", std::to_string(judged->size())}});
    auto added = dictionary::commands::add_auto_words(app, *state, *judged);
    // The one path that returns an error. `spawn` logs it; the records written above stay.
    if (!added) return std::unexpected(std::move(added.error()));
    return {};
}

void spawn(framework::App& app, std::string text, std::uint64_t generation, Pacing pacing) {
    // The text and the pacing are moved into the task, but `app` is captured by reference and has
    // to outlive it, which can mean the whole watch plus the judge's request.
    runtime::spawn([&app, text = std::move(text), generation, pacing = std::move(pacing)] {
        if (auto outcome = run(app, text, generation, pacing); !outcome) {
            log::warn(kTarget, "injection monitor failed: {}", outcome.error());
        }
    });
}

}  // namespace murmo::injection::monitor
