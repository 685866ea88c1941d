#pragma once
// Reading a list that a settings update sends whole. The pages send the history after every
// dictation and the dictionary after every edit as whole lists, and such a list is the live
// list again but for a record or two: a new one in front, one taken out, one changed. An
// element that reads back as the live record at about the same place is kept from the live
// list, moved into the new list when the update is committed, instead of being read into a
// fresh copy; every other element is read as the reader reads it. The result, and the
// failure with its text, are the reader's.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/types/codec.hpp"

namespace murmo::config::commands {

template <class Record>
class ListUpdate {
public:
    // Reads `list`, a JSON array, against the live list.
    static std::expected<ListUpdate, std::string> read(const JsonValue& list, const std::vector<Record>& live) {
        ListUpdate update;
        update.sources_.reserve(list.size());
        std::size_t next = 0;  // where the live record the next element most likely is
        for (const auto& element : list) {
            if (auto kept = find_kept(element, live, next); kept != kRead) {
                update.sources_.push_back(kept);
                next = kept + 1;
                continue;
            }
            Record record;
            if (auto error = read_value_into(element, record)) return std::unexpected(std::move(error->message));
            update.sources_.push_back(kRead);
            update.read_.push_back(std::move(record));
        }
        return update;
    }

    // The new list. `live` must be the list it was read against, unchanged since; the kept
    // records are moved out of it.
    std::vector<Record> take_from(std::vector<Record>& live) && {
        std::vector<Record> list;
        list.reserve(sources_.size());
        auto read = read_.begin();
        for (auto source : sources_) list.push_back(source == kRead ? std::move(*read++) : std::move(live[source]));
        return list;
    }

    // How many elements were read rather than kept.
    std::size_t read_count() const { return read_.size(); }

private:
    static constexpr std::size_t kRead = std::numeric_limits<std::size_t>::max();
    // How far past the expected place a kept record is looked for: records taken out of the
    // list in between are skipped over.
    static constexpr std::size_t kLookahead = 16;

    // The position of the live record that the element reads back as, at or after `next`
    // (each live record is kept at most once), or kRead.
    static std::size_t find_kept(const JsonValue& element, const std::vector<Record>& live, std::size_t next) {
        if (!element.is_object()) return kRead;
        auto id = element.find("id");
        if (id == element.end() || !id->is_string()) return kRead;
        const auto& wanted = id->template get_ref<const std::string&>();
        const std::size_t end = std::min(live.size(), next + kLookahead);
        for (std::size_t i = next; i < end; ++i) {
            if (live[i].id == wanted && reads_as(element, live[i])) return i;
        }
        return kRead;
    }

    std::vector<std::size_t> sources_;  // per element: the live record kept, or kRead
    std::vector<Record> read_;          // the elements read, in order
};

}  // namespace murmo::config::commands
