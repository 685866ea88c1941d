// The monitor's pure parts: how similar an edit is to the inserted text, and which edits
// the judge gets to see.
#include <algorithm>

#include "base/unicode_text.hpp"
#include "injection/monitor.hpp"

namespace murmo::injection::monitor {

float similarity_ratio(std::string_view a, std::string_view b) {
    if (a.empty()) return 1.0f;
    const std::u32string left = base::code_points(a);
    const std::u32string right = base::code_points(b);
    if (left.size() > kSimilarityLengthCap || right.size() > kSimilarityLengthCap) return 1.0f;

    // Longest common subsequence in one row: row[j] is the length for the characters of
    // `a` seen so far against the first j characters of `b`.
    std::vector<std::uint32_t> row(right.size() + 1, 0);
    for (const char32_t c : left) {
        std::uint32_t diagonal = 0;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            const std::uint32_t above = row[j];
            row[j] = c == right[j - 1] ? diagonal + 1 : std::max(row[j - 1], above);
            diagonal = above;
        }
    }
    return static_cast<float>(row.back()) / static_cast<float>(left.size());
}

std::vector<std::string> sample_snapshots(const std::vector<std::string>& snapshots, std::size_t k) {
    const std::size_t n = snapshots.size();
    if (n <= k) return snapshots;
    std::vector<std::size_t> indices{0};
    for (std::size_t i = 1; i + 2 <= k; ++i) {
        const std::size_t index = (n - 1) * i / (k - 1);
        if (index != n - 1 && std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
    }
    indices.push_back(n - 1);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::vector<std::string> sampled;
    sampled.reserve(indices.size());
    for (const std::size_t index : indices) sampled.push_back(snapshots[index]);
    return sampled;
}

std::vector<std::string> edits_for_judge(const std::vector<std::string>& snapshots, std::string_view trimmed_text) {
    std::vector<std::string> kept;
    for (const auto& snapshot : snapshots) {
        if (snapshot.find(trimmed_text) != std::string::npos) continue;
        if (similarity_ratio(trimmed_text, snapshot) < kSimilarityThreshold) continue;
        // A state equal to the one kept just before it adds nothing (edits A, B, A with B
        // dropped leave A twice in a row).
        if (!kept.empty() && kept.back() == snapshot) continue;
        kept.push_back(snapshot);
    }
    return sample_snapshots(kept, kMaxSamples);
}

}  // namespace murmo::injection::monitor
