#pragma once
// Whether reading a parsed value gives a record equal to one already held, answered by
// comparing instead of building: the reader's rules (record_reader.hpp, value_source.hpp) with
// every assignment replaced by a comparison. "Yes" only where reading would succeed and give
// exactly that record; anything else, the array form and the object form of an enumeration
// among them, answers "no" and is left to the reader.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/record_specs.hpp"

namespace murmo::config::detail {

using MatchJson = nlohmann::json;

// The number as ValueSource meets it.
inline std::optional<Number> number_of(const MatchJson& value) {
    Number n;
    switch (value.type()) {
        case MatchJson::value_t::number_unsigned:
            n.u = value.get<std::uint64_t>();
            return n;
        case MatchJson::value_t::number_integer: {
            const auto i = value.get<std::int64_t>();
            if (i >= 0) {
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.kind = Number::Kind::Signed;
                n.i = i;
            }
            return n;
        }
        case MatchJson::value_t::number_float:
            n.kind = Number::Kind::Float;
            n.f = value.get<double>();
            return n;
        default: return std::nullopt;
    }
}

inline bool read_gives(const MatchJson& value, const std::string& held) {
    return value.is_string() && value.get_ref<const std::string&>() == held;
}
inline bool read_gives(const MatchJson& value, bool held) { return value.is_boolean() && value.get<bool>() == held; }

template <class Int>
    requires(std::same_as<Int, std::uint32_t> || std::same_as<Int, std::uint64_t> || std::same_as<Int, std::int64_t>)
bool read_gives(const MatchJson& value, Int held) {
    auto n = number_of(value);
    Int read{};
    return n && !number_into(*n, read) && read == held;
}

// Bit for bit: -0.0 and 0.0 are different values to keep.
inline bool read_gives(const MatchJson& value, double held) {
    auto n = number_of(value);
    if (!n) return false;
    double read = 0.0;
    number_into(*n, read);
    return std::bit_cast<std::uint64_t>(read) == std::bit_cast<std::uint64_t>(held);
}

template <IsEnum E>
bool read_gives(const MatchJson& value, E held) {
    return value.is_string() && value.get_ref<const std::string&>() == EnumSpec<E>::names[static_cast<std::size_t>(held)];
}

template <class T>
bool read_gives(const MatchJson& value, const std::optional<T>& held);
template <class T>
bool read_gives(const MatchJson& value, const std::vector<T>& held);
template <IsRecord R>
bool read_gives(const MatchJson& value, const R& held);

template <class T>
bool read_gives(const MatchJson& value, const std::optional<T>& held) {
    if (value.is_null()) return !held.has_value();
    return held.has_value() && read_gives(value, *held);
}

template <class T>
bool read_gives(const MatchJson& value, const std::vector<T>& held) {
    if (!value.is_array() || value.size() != held.size()) return false;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!read_gives(value[i], held[i])) return false;
    }
    return true;
}

template <class R>
bool field_read_gives(const MatchJson& value, const R& held, int index) {
    bool same = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(((static_cast<int>(I) == index) ? (same = read_gives(value, held.*(std::get<I>(RecordSpec<R>::fields).member)), true)
                                                : false) ||
               ...);
    }(std::make_index_sequence<field_count<R>>{});
    return same;
}

// The record's keys, both spellings, in the byte order in which a parsed object keeps its
// members: an object is matched against them in one pass.
template <IsRecord R>
const std::vector<std::pair<std::string_view, int>>& keys_in_member_order() {
    static const auto keys = [] {
        std::vector<std::pair<std::string_view, int>> all;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    constexpr auto& field = std::get<I>(RecordSpec<R>::fields);
                    all.emplace_back(field.name, static_cast<int>(I));
                    if (!field.alias.empty()) all.emplace_back(field.alias, static_cast<int>(I));
                }(),
                ...);
        }(std::make_index_sequence<field_count<R>>{});
        std::ranges::sort(all);
        return all;
    }();
    return keys;
}

template <IsRecord R>
bool read_gives(const MatchJson& value, const R& held) {
    if (!value.is_object()) return false;
    const auto& keys = keys_in_member_order<R>();
    auto next_key = keys.begin();
    std::uint32_t seen = 0;
    for (const auto& [name, member] : value.get_ref<const MatchJson::object_t&>()) {
        const std::string_view key = name;
        while (next_key != keys.end() && next_key->first < key) ++next_key;
        if (next_key == keys.end() || next_key->first != key) continue;  // unknown keys are skipped by the reader too
        const int index = next_key->second;
        const std::uint32_t bit = std::uint32_t{1} << index;
        if ((seen & bit) != 0) return false;  // both spellings: the reader fails
        seen |= bit;
        if (!field_read_gives(member, held, index)) return false;
    }
    // Absent keys: what the reader would put there.
    bool same = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto& field = std::get<I>(RecordSpec<R>::fields);
                using Member = std::remove_cvref_t<decltype(held.*(field.member))>;
                if (!same || (seen & (std::uint32_t{1} << I)) != 0) return;
                if constexpr (field.absent == WhenAbsent::Required) {
                    same = false;
                } else if constexpr (field.absent == WhenAbsent::Default) {
                    same = held.*(field.member) == field.make_default();
                } else {
                    same = held.*(field.member) == Member{};
                }
            }(),
            ...);
    }(std::make_index_sequence<field_count<R>>{});
    return same;
}

}  // namespace murmo::config::detail
