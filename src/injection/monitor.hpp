#pragma once
// The correction monitor: after a successful insertion it watches the text field that
// received the text for ten seconds. States that look like in-place edits of the inserted
// text (no longer holding it, yet mostly made of it) go to the dictionary judge, which may
// teach the dictionary new words. It never reports to the user and never fails the
// insertion; what it decides is logged.
//
// It watches one element: when a read comes from another element than the first one (the
// user clicked into another field), watching ends there, so that field's content never
// reaches the judge or the records.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "polish/client.hpp"

namespace murmo::state {
struct AppState;
}

namespace murmo::injection::monitor {

inline constexpr std::chrono::milliseconds kInitialDelay{300};
inline constexpr std::chrono::milliseconds kPollInterval{500};
inline constexpr std::chrono::seconds kWatchWindow{10};
inline constexpr float kSimilarityThreshold = 0.5f;
inline constexpr std::size_t kSimilarityLengthCap = 4000;
inline constexpr std::size_t kMaxSamples = 5;

// Time as the monitor sees it; tests pass a virtual clock whose sleep only moves it on.
struct Pacing {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
    // Bounds of the judge's request.
    polish::ClientLimits judge_limits{};
};

// Starts the monitor on the worker pool and returns at once. `generation` is the value of
// the state's monitor_generation right after the caller's increment.
void spawn(framework::App& app, std::string text, std::uint64_t generation, Pacing pacing = {});

// The monitor's body. The only failure is the settings update that adds learned words.
std::expected<void, std::string> run(framework::App& app, const std::string& text, std::uint64_t generation,
                                     const Pacing& pacing = {});

// How much of `a` survives in `b`: the longest common subsequence of their characters
// divided by the characters of `a`. 1.0 when `a` is empty or either text is over 4000
// characters (not compared).
float similarity_ratio(std::string_view a, std::string_view b);

// At most `k` (at least 2) of the snapshots, evenly spread, always the first and the last,
// in their order.
std::vector<std::string> sample_snapshots(const std::vector<std::string>& snapshots, std::size_t k);

// The snapshots kept for the judge: those that no longer hold the trimmed text but still
// resemble it, with repeats in a row removed, sampled down to five.
std::vector<std::string> edits_for_judge(const std::vector<std::string>& snapshots, std::string_view trimmed_text);

// Writes the judge sample of this run, and the correction pair when words were accepted,
// with the data collector. Failures are logged.
void record_judge_and_correction(state::AppState& state, const std::string& injected_text,
                                 const std::vector<std::string>& snapshots, const std::vector<std::string>& judge_output,
                                 const std::vector<std::string>& accepted, const std::vector<std::string>& existing);

}  // namespace murmo::injection::monitor
