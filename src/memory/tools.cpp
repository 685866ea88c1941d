/*
 * Lets the model change and read the shared memory store through four tools. An execute call
 * checks its arguments, locks the store, works on it and saves both files before it answers, still
 * under the lock, so calls running side by side cannot interleave their changes or their writes.
 * Problems such as a missing argument, an unknown id or a failed save come back as the error text
 * of the outcome. Time is read through clock_, which tests can replace.
 */
#include "memory/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "memory/store.hpp"

namespace murmo::memory {

namespace {

// Returns a bare std::unexpected, which converts to the ToolOutcome of the execute method that
// returns it.
std::unexpected<std::string> missing(const char* key) {
    return std::unexpected(fmt::format("missing '{}' parameter", key));
}

Json string_property(const char* description) { return {{"type", "string"}, {"description", description}}; }

}  // namespace

// The system clock can be set before 1970; the negative count is then raised to 0.
std::int64_t system_now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
}

// Takes the low 16 bits of the time as a start and probes upwards. For 1700000000000 the remainder
// is 26624, so the prefix "core" gives core_6800, or core_6801 if that one is taken. The step
// wraps from ffff to 0000, so the loop tries each of the 65536 values at most once.
std::string new_id(std::string_view prefix, std::int64_t now_ms, const std::function<bool(const std::string&)>& taken) {
    auto value = static_cast<std::uint32_t>(std::max<std::int64_t>(now_ms, 0) % 65536);
    std::string id;
    for (std::uint32_t step = 0; step < 65536; ++step) {
        id = fmt::format("{}_{:04x}", prefix, (value + step) % 65536);
        if (!taken(id)) return id;
    }
    return id;
}

std::string MemorySetCoreTool::description() const {
    return "Save a core memory (always injected into every conversation). Use for fundamental user facts like OS, "
           "language, role. Max 20 entries.";
}

Json MemorySetCoreTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"content", string_property("The fact to remember (e.g. '用户使用 Windows 11 操作系统')")}}},
            {"required", Json::array({"content"})}};
}

// Refuses a new fact once the list holds kCoreLimit entries; nothing is evicted to make room. The
// test and the insertion happen under one lock, so two calls cannot both take the last place.
tools::ToolOutcome MemorySetCoreTool::execute(Json arguments, std::stop_token) const {
    auto content = tools::string_arg(arguments, "content");
    if (!content) return missing("content");
    auto store = store_->lock();
    if (store->core.size() >= kCoreLimit) {
        return std::unexpected(
            fmt::format("Core memory is full ({}/{}). Use memory_forget to remove an entry first.", store->core.size(),
                        kCoreLimit));
    }
    // Checking the core list alone is enough, because ids of extended entries are made with
    // another prefix.
    auto id = new_id("core", clock_(), [&](const std::string& candidate) {
        return std::ranges::any_of(store->core, [&](const CoreEntry& e) { return e.id == candidate; });
    });
    store->core.push_back({id, *content, clock_()});
    if (auto saved = save(app_data_dir_, *store); !saved) return std::unexpected(saved.error().to_string());
    return fmt::format("Saved core memory [{}]. Total: {}/{}", id, store->core.size(), kCoreLimit);
}

std::string MemorySaveTool::description() const {
    return "Save an extended memory entry. Categories: 'episode' (conversation summary), 'fact' (user-specific "
           "knowledge), 'reference' (pointers to resources).";
}

Json MemorySaveTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties",
             {{"category",
               {{"type", "string"},
                {"enum", Json::array({"episode", "fact", "reference"})},
                {"description", "Memory category"}}},
              {"title", string_property("Short title for the index (≤80 chars)")},
              {"content", string_property("Full memory content")}}},
            {"required", Json::array({"category", "title", "content"})}};
}

// Arguments are checked before the lock is taken, and the first one missing is the one named in
// the answer. Unlike core memory, this list has no size limit here; the prompt index shows a
// limited number of its entries.
tools::ToolOutcome MemorySaveTool::execute(Json arguments, std::stop_token) const {
    auto category = tools::string_arg(arguments, "category");
    if (!category) return missing("category");
    auto title = tools::string_arg(arguments, "title");
    if (!title) return missing("title");
    auto content = tools::string_arg(arguments, "content");
    if (!content) return missing("content");
    auto store = store_->lock();
    auto id = new_id("ext", clock_(), [&](const std::string& candidate) {
        return std::ranges::any_of(store->extended, [&](const ExtendedEntry& e) { return e.id == candidate; });
    });
    // One clock reading serves both times, so a new entry starts with its last access equal to its
    // creation and ranks in the prompt index by that until it is recalled.
    auto now = clock_();
    store->extended.push_back({id, *category, *title, *content, now, now});
    if (auto saved = save(app_data_dir_, *store); !saved) return std::unexpected(saved.error().to_string());
    return fmt::format("Saved extended memory [{}]. Total: {}", id, store->extended.size());
}

std::string MemoryRecallTool::description() const {
    return "Recall the full content of an extended memory by its ID.";
}

Json MemoryRecallTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"id", string_property("The memory ID (e.g. 'ext_a3f2')")}}},
            {"required", Json::array({"id"})}};
}

// Reading an entry also changes the store: the new access time moves it towards the top of the
// index that build_memory_hint makes, and has to be saved. Core entries are not searched, as their
// content is already in the prompt.
tools::ToolOutcome MemoryRecallTool::execute(Json arguments, std::stop_token) const {
    auto id = tools::string_arg(arguments, "id");
    if (!id) return missing("id");
    auto store = store_->lock();
    auto found = std::ranges::find_if(store->extended, [&](const ExtendedEntry& e) { return e.id == *id; });
    if (found == store->extended.end()) return std::unexpected(fmt::format("Memory [{}] not found", *id));
    found->last_accessed_at = clock_();
    // The answer is put together before the save but returned after it, so a failed save gives the
    // model an error instead of the content.
    auto text = fmt::format("[{}] ({}) {}\n\n{}", found->id, found->category, found->title, found->content);
    if (auto saved = save(app_data_dir_, *store); !saved) return std::unexpected(saved.error().to_string());
    return text;
}

std::string MemoryForgetTool::description() const {
    return "Delete a memory entry by its ID (works for both core and extended memories).";
}

Json MemoryForgetTool::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"id", string_property("The memory ID to delete (e.g. 'core_01' or 'ext_a3f2')")}}},
            {"required", Json::array({"id"})}};
}

// Tries the core list first and turns to the extended list when nothing there matched, so one call
// deletes from one list.
tools::ToolOutcome MemoryForgetTool::execute(Json arguments, std::stop_token) const {
    auto id = tools::string_arg(arguments, "id");
    if (!id) return missing("id");
    auto store = store_->lock();
    if (std::erase_if(store->core, [&](const CoreEntry& e) { return e.id == *id; }) > 0) {
        if (auto saved = save(app_data_dir_, *store); !saved) return std::unexpected(saved.error().to_string());
        return fmt::format("Deleted core memory [{}]", *id);
    }
    // erase_if returns how many entries it removed. Zero means the id is in neither list, and the
    // call ends without writing the files.
    if (std::erase_if(store->extended, [&](const ExtendedEntry& e) { return e.id == *id; }) == 0) {
        return std::unexpected(fmt::format("Memory [{}] not found", *id));
    }
    if (auto saved = save(app_data_dir_, *store); !saved) return std::unexpected(saved.error().to_string());
    return fmt::format("Deleted extended memory [{}]", *id);
}

}  // namespace murmo::memory
