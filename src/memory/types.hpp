#pragma once
// The assistant's long-term memory: short core facts that go into every chat turn, and
// longer extended notes of which only an index goes in.

#include <cstdint>
#include <string>
#include <vector>

namespace murmo::memory {

struct CoreEntry {
    std::string id;  // "core_" and four hex digits
    std::string content;
    std::int64_t created_at = 0;  // ms since the Unix epoch
    bool operator==(const CoreEntry&) const = default;
};

struct ExtendedEntry {
    std::string id;  // "ext_" and four hex digits
    std::string category;
    std::string title;
    std::string content;
    std::int64_t created_at = 0;
    std::int64_t last_accessed_at = 0;  // creation or last recall; orders the index
    bool operator==(const ExtendedEntry&) const = default;
};

struct MemoryStore {
    std::vector<CoreEntry> core;
    std::vector<ExtendedEntry> extended;
    bool operator==(const MemoryStore&) const = default;
};

}  // namespace murmo::memory
