/*
 * Fills a record from a source by walking the field tuple of its RecordSpec. The read_value
 * overloads call each other, so nested records, lists and optionals unfold by overload choice at
 * compile time. The source keeps the position in the input and must be called in a fixed order:
 * begin, then key or element, then value, then end. Members are written in place as they are read,
 * so a failure part way leaves the record partly changed.
 */
#pragma once
// One record reader for both sources (settings text and parsed values): the object and
// array forms, second spellings, duplicate and absent keys, optionals, lists and
// enumerations, driven by the key tables of record_specs.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config/types/read_failure.hpp"
#include "config/types/record_specs.hpp"
#include "config/types/text_source.hpp"

namespace murmo::config::detail {

template <class Source>
void read_value(Source& source, std::string& out) { source.read(out); }
template <class Source>
void read_value(Source& source, bool& out) { source.read(out); }
template <class Source>
void read_value(Source& source, std::uint32_t& out) { source.read(out); }
template <class Source>
void read_value(Source& source, std::uint64_t& out) { source.read(out); }
template <class Source>
void read_value(Source& source, std::int64_t& out) { source.read(out); }
template <class Source>
void read_value(Source& source, double& out) { source.read(out); }

// read_variant returns a position in `names`, which is cast straight to the enumeration, so the
// names must stand in enumerator order counted from 0: "minimize" is 1, CloseAction::Minimize.
template <class Source, IsEnum E>
void read_value(Source& source, E& out) {
    constexpr auto& names = EnumSpec<E>::names;
    out = static_cast<E>(source.read_variant(names.data(), names.size(), EnumSpec<E>::expected));
}

// Declared ahead of their bodies because these overloads call one another: an optional can hold a
// record, and a record can hold lists of records.
template <class Source, class T>
void read_value(Source& source, std::optional<T>& out);
template <class Source, class T>
void read_value(Source& source, std::vector<T>& out);
template <class Source, IsRecord R>
void read_value(Source& source, R& out);

template <class Source, class T>
void read_value(Source& source, std::optional<T>& out) {
    if (source.take_null()) {
        out.reset();
        return;
    }
    // A value already held is kept and read into, not rebuilt.
    if (!out) out.emplace();
    read_value(source, *out);
}

template <class Source, class T>
void read_value(Source& source, std::vector<T>& out) {
    auto state = source.begin_list();
    // Cleared only after begin_list has returned, so a failure raised there leaves the old
    // elements in place.
    out.clear();
    while (source.next_element(state)) {
        read_value(source, out.emplace_back());
    }
    source.end_list(state);
}

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(RecordSpec<R>::fields)>>;

// The position of the key in declaration order, either spelling, or -1 for unknown keys.
template <class R>
int field_index(std::string_view key) {
    int index = -1;
    // The fold over || stops at the first match. The check for an empty alias keeps the key ""
    // from matching a field without a second spelling. For GeneralConfig, "auto_start" and
    // "autoStart" both give 1.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((key == std::get<I>(RecordSpec<R>::fields).name ||
                 (!std::get<I>(RecordSpec<R>::fields).alias.empty() && key == std::get<I>(RecordSpec<R>::fields).alias))
                    ? (index = static_cast<int>(I), true)
                    : false) ||
               ...);
    }(std::make_index_sequence<field_count<R>>{});
    return index;
}

template <class R, class Source>
void read_field_at(Source& source, R& out, int index) {
    // Turns the runtime index into a member known at compile time. The comma with `true` ends the
    // fold after the one read; an index outside the tuple reads nothing.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((static_cast<int>(I) == index) ? (read_value(source, out.*(std::get<I>(RecordSpec<R>::fields).member)), true)
                                                : false) ||
               ...);
    }(std::make_index_sequence<field_count<R>>{});
}

template <class R, class Source>
std::string_view field_name_at(int index) {
    std::string_view name;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((static_cast<int>(I) == index) ? (name = std::get<I>(RecordSpec<R>::fields).name, true) : false) || ...);
    }(std::make_index_sequence<field_count<R>>{});
    return name;
}

template <class Source, IsRecord R>
void read_object_form(Source& source, R& out) {
    // One bit of `seen` per field; a record with more keys needs a wider mask here and in
    // record_match.hpp.
    static_assert(field_count<R> <= 32);
    std::uint32_t seen = 0;
    auto state = source.object_state();
    std::string_view key;
    while (source.next_key(state, key)) {
        const int index = field_index<R>(key);
        if (index < 0) {
            source.skip_member_value();
            continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << index;
        // The bit belongs to the field, not the spelling, so "autoStart" followed by "auto_start"
        // fails with "duplicate field `autoStart`". Repeated unknown keys are skipped and pass.
        if (seen & bit) source.fail_in_object(duplicate_field(field_name_at<R, Source>(index)));
        seen |= bit;
        source.begin_member_value();
        read_field_at(source, out, index);
    }
    // Absent keys are settled in declaration order; the first required one fails.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto& field = std::get<I>(RecordSpec<R>::fields);
                // Leaves only the lambda of this field; the fold goes on with the next one.
                if (seen & (std::uint32_t{1} << I)) return;
                if constexpr (field.absent == WhenAbsent::Required) {
                    source.fail_after_end(missing_field(field.name));
                } else if constexpr (field.absent == WhenAbsent::Default) {
                    out.*(field.member) = field.make_default();
                } else {
                    out.*(field.member) = {};
                }
            }(),
            ...);
    }(std::make_index_sequence<field_count<R>>{});
    source.end_object();
}

template <class Source, IsRecord R>
void read_array_form(Source& source, R& out) {
    auto state = source.array_state();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto& field = std::get<I>(RecordSpec<R>::fields);
                // Asked again for each remaining field once the array has run out, so the source
                // must keep answering false after the end.
                if (source.next_element(state)) {
                    read_value(source, out.*(field.member));
                } else if constexpr (field.absent == WhenAbsent::Default) {
                    out.*(field.member) = field.make_default();
                } else {
                    // Reached by Required and None fields alike. The length given is the position
                    // of the field, not the number of elements found: a HistoryRecord array of two
                    // elements takes the default for recordType and fails at rawText with "invalid
                    // length 3".
                    source.fail_after_end(invalid_length(I, RecordSpec<R>::array_text));
                }
            }(),
            ...);
    }(std::make_index_sequence<field_count<R>>{});
    source.end_record_array(state);
}

template <class Source, IsRecord R>
void read_value(Source& source, R& out) {
    if (source.begin_record(RecordSpec<R>::name) == Form::Object) {
        read_object_form(source, out);
    } else {
        read_array_form(source, out);
    }
}

}  // namespace murmo::config::detail
