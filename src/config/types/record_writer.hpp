#pragma once
// The writers of the settings document: the indented file form, the compact form and the
// parsed-value form, all from the same key tables. Keys are written in declaration order
// with their first spelling; enumerations as their name.

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/types/json_format.hpp"
#include "config/types/record_specs.hpp"

namespace murmo::config::detail {

template <bool Pretty>
class TextWriter {
public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void open(char bracket) {
        out_.push_back(bracket);
        ++depth_;
    }
    // Starts a member or element line; `first` tells whether a comma goes before it.
    void item(bool first) {
        if constexpr (Pretty) {
            // The comma, the line break and the indentation in one piece.
            const std::size_t indent = static_cast<std::size_t>(depth_) * 2;
            if (indent + 2 <= kLayout.size()) {
                out_.append(kLayout.substr(first ? 1 : 0, indent + (first ? 1 : 2)));
                return;
            }
            if (!first) out_.push_back(',');
            newline();
        } else {
            if (!first) out_.push_back(',');
        }
    }
    // Keys are the field names of the key tables, plain identifiers with nothing to escape;
    // written in one piece.
    void key(std::string_view name) {
        constexpr std::string_view after = Pretty ? "\": " : "\":";
        char buffer[64];
        if (name.size() + 1 + after.size() > sizeof buffer) {
            out_.push_back('"');
            out_.append(name);
            out_.append(after);
            return;
        }
        buffer[0] = '"';
        std::memcpy(buffer + 1, name.data(), name.size());
        std::memcpy(buffer + 1 + name.size(), after.data(), after.size());
        out_.append(buffer, 1 + name.size() + after.size());
    }
    void close(char bracket, bool had_items) {
        --depth_;
        if constexpr (Pretty) {
            if (had_items) newline();
        }
        out_.push_back(bracket);
    }

    void write(const std::string& s) { append_quoted(out_, s); }
    void write(bool b) { out_.append(b ? "true" : "false"); }
    void write(std::uint32_t n) { write(static_cast<std::uint64_t>(n)); }
    void write(std::uint64_t n) { append_integer(n); }
    void write(std::int64_t n) { append_integer(n); }
    void write_float(double d) { append_float(out_, d); }
    void write_null() { out_.append("null"); }

private:
    template <class Int>
    void append_integer(Int n) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
        out_.append(buffer, result.ptr);
    }
    void newline() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    // ",\n" followed by enough spaces for the deepest records of the document.
    static constexpr std::string_view kLayout =
        ",\n                                                                ";

    std::string& out_;
    int depth_ = 0;
};

template <class W>
void write_value(W& w, const std::string& v) { w.write(v); }
template <class W>
void write_value(W& w, bool v) { w.write(v); }
template <class W>
void write_value(W& w, std::uint32_t v) { w.write(v); }
template <class W>
void write_value(W& w, std::uint64_t v) { w.write(v); }
template <class W>
void write_value(W& w, std::int64_t v) { w.write(v); }
// A float that cannot hold null is written as 0.0 when it is not finite, so the file
// always reads back; an optional one is written as null.
template <class W>
void write_value(W& w, double v) { w.write_float(std::isfinite(v) ? v : 0.0); }

template <class W, IsEnum E>
void write_value(W& w, E v) {
    w.write(std::string(EnumSpec<E>::names[static_cast<std::size_t>(v)]));
}

template <class W, class T>
void write_value(W& w, const std::optional<T>& v);
template <class W, class T>
void write_value(W& w, const std::vector<T>& v);
template <class W, IsRecord R>
void write_value(W& w, const R& r);

template <class W>
void write_value(W& w, const std::optional<double>& v) {
    if (v && std::isfinite(*v)) {
        w.write_float(*v);
    } else {
        w.write_null();
    }
}

template <class W, class T>
void write_value(W& w, const std::optional<T>& v) {
    if (v) {
        write_value(w, *v);
    } else {
        w.write_null();
    }
}

template <class W, class T>
void write_value(W& w, const std::vector<T>& v) {
    w.open('[');
    bool first = true;
    for (const auto& element : v) {
        w.item(first);
        write_value(w, element);
        first = false;
    }
    w.close(']', !first);
}

// The member, or the substitute of the same type when one is given.
template <class T, class... Substitutes>
const T& member_or_substitute(const T& member, const Substitutes&... substitutes) {
    const T* chosen = &member;
    (
        [&] {
            if constexpr (std::is_same_v<T, Substitutes>) chosen = &substitutes;
        }(),
        ...);
    return *chosen;
}

// Writes the record with each member of a substitute's type taken from that substitute.
template <class W, IsRecord R, class... Substitutes>
void write_record(W& w, const R& r, const Substitutes&... substitutes) {
    w.open('{');
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const auto& value = member_or_substitute(r.*(field.member), substitutes...);
                    if constexpr (requires { value.has_value(); }) {
                        if (field.omitted_when_none && !value.has_value()) return;
                    }
                    w.item(first);
                    w.key(field.name);
                    write_value(w, value);
                    first = false;
                }(),
                ...);
        },
        RecordSpec<R>::fields);
    w.close('}', !first);
}

template <class W, IsRecord R>
void write_value(W& w, const R& r) {
    write_record(w, r);
}

// --- the parsed-value form ---

using Json = nlohmann::json;

inline Json to_json(const std::string& v) { return Json(v); }
inline Json to_json(bool v) { return Json(v); }
inline Json to_json(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
inline Json to_json(std::uint64_t v) { return Json(v); }
// Non-negative integers are held unsigned, as a parser would hold them.
inline Json to_json(std::int64_t v) { return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v); }
inline Json to_json(double v) { return Json(std::isfinite(v) ? v : 0.0); }

template <IsEnum E>
Json to_json(E v) {
    return Json(std::string(EnumSpec<E>::names[static_cast<std::size_t>(v)]));
}

template <class T>
Json to_json(const std::optional<T>& v);
template <class T>
Json to_json(const std::vector<T>& v);
template <IsRecord R>
Json to_json(const R& r);

inline Json to_json(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

template <class T>
Json to_json(const std::optional<T>& v) {
    return v ? to_json(*v) : Json(nullptr);
}

template <class T>
Json to_json(const std::vector<T>& v) {
    Json::array_t array;
    array.reserve(v.size());
    for (const auto& element : v) array.push_back(to_json(element));
    return Json(std::move(array));
}

// The record's key positions in ascending byte order of the keys, so the members of a
// value-form object can be appended at its end without searching.
template <IsRecord R>
constexpr auto keys_in_name_order() {
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(RecordSpec<R>::fields)>>;
    std::array<std::string_view, count> names{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((names[I] = std::get<I>(RecordSpec<R>::fields).name), ...);
    }(std::make_index_sequence<count>{});
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    }
    return order;
}

// The object without the members whose names `skip` accepts.
template <IsRecord R, class Skip>
Json to_json_except(const R& r, const Skip& skip) {
    Json::object_t object;
    constexpr auto order = keys_in_name_order<R>();
    for (const std::size_t position : order) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    if (I != position) return;
                    constexpr auto& field = std::get<I>(RecordSpec<R>::fields);
                    const auto& value = r.*(field.member);
                    if constexpr (requires { value.has_value(); }) {
                        if (field.omitted_when_none && !value.has_value()) return;
                    }
                    if (skip(field.name)) return;
                    object.emplace_hint(object.end(), std::string(field.name), to_json(value));
                }(),
                ...);
        }(std::make_index_sequence<order.size()>{});
    }
    return Json(std::move(object));
}

template <IsRecord R>
Json to_json(const R& r) {
    return to_json_except(r, [](std::string_view) { return false; });
}

}  // namespace murmo::config::detail
