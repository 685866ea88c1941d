/*
 * Renders the memory store as Markdown for the chat prompt. Core entries appear with their full
 * content, extended ones as an index line with id, category and title, so the model has to recall
 * an entry by its id to read it.
 */
#include "memory/prompt.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace murmo::memory {

namespace {

constexpr std::string_view kProfileHeading = "## 用户档案（始终有效）";
constexpr std::string_view kIndexHeading = "## 记忆索引（可用 memory_recall 查看详情）";
// The tool names here must match what the memory tools return from name().
constexpr std::string_view kGuide =
    "## 记忆管理\n"
    "- 发现值得长期记住的基础事实 → memory_set_core\n"
    "- 发现值得记录的具体信息 → memory_save\n"
    "- 需要某条记忆的详情 → memory_recall(id)\n"
    "- 某条记忆已过时 → memory_forget(id)";

}  // namespace

std::optional<std::string> build_memory_hint(const MemoryStore& store) {
    std::vector<std::string> sections;
    if (!store.core.empty()) {
        std::string section(kProfileHeading);
        for (const auto& entry : store.core) section += "\n- " + entry.content;
        sections.push_back(std::move(section));
    }
    if (!store.extended.empty()) {
        // Sorting references avoids copying the entries and leaves the store's own order alone.
        std::vector<std::reference_wrapper<const ExtendedEntry>> ordered(store.extended.begin(), store.extended.end());
        // Newest access first; the stable sort keeps entries with equal times in stored order.
        std::stable_sort(ordered.begin(), ordered.end(), [](const ExtendedEntry& a, const ExtendedEntry& b) {
            return a.last_accessed_at > b.last_accessed_at;
        });
        if (ordered.size() > kIndexLimit) ordered.erase(ordered.begin() + kIndexLimit, ordered.end());
        std::string section(kIndexHeading);
        for (const ExtendedEntry& entry : ordered) {
            section += "\n- [" + entry.id + "] (" + entry.category + ") " + entry.title;
        }
        sections.push_back(std::move(section));
    }
    // Tested before the guide is added, since afterwards the list could not be empty.
    if (sections.empty()) return std::nullopt;
    sections.emplace_back(kGuide);
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i) out += "\n\n";
        out += sections[i];
    }
    return out;
}

}  // namespace murmo::memory
