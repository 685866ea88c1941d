/*
 * A walk over a JSON tree in memory, offering the same reading calls as TextSource. One borrowed
 * pointer marks the value being read: next_key and next_element move it to a child, and the read
 * methods, begin_record and begin_list act on whatever it marks. Iteration progress lives in state
 * objects held by the caller, so reading a nested value doesn't disturb the loop around it.
 * MemberListSource swaps the outermost object for a supplied member list and hands nested values
 * back to the base class.
 */
#pragma once
// Reads records from an already parsed JSON value. Objects are met in their own order
// (ascending by name), failures carry no position, and an array form longer than the
// record fails by its length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/types/read_failure.hpp"
#include "config/types/text_source.hpp"

namespace murmo::config::detail {

class ValueSource {
public:
    using Json = nlohmann::json;

    // Holds its own iterators, so an outer loop can go on after nested reads have moved current_
    // elsewhere.
    struct ObjectState {
        Json::object_t::const_iterator it, end;
    };
    struct ArrayState {
        Json::array_t::const_iterator it, end;
        // Full element count, kept because the iterators alone would tell an error message just
        // what is left.
        std::size_t length;
    };

    // Keeps a pointer, not a copy, so the root must outlive this source and stay unmodified while
    // iterators into it are in use.
    explicit ValueSource(const Json& root) : current_(&root) {}

    Form begin_record(std::string_view expected) {
        if (current_->is_object()) return Form::Object;
        if (current_->is_array()) return Form::Array;
        raise(invalid_type(found(*current_), expected));
    }
    // Call this while current_ still marks the object, before next_key moves it to a member. On a
    // value of another type get_ref throws the library's own type error, so begin_record must have
    // answered Object first.
    ObjectState object_state() {
        const auto& object = current_->get_ref<const Json::object_t&>();
        return {object.begin(), object.end()};
    }
    ArrayState array_state() {
        const auto& array = current_->get_ref<const Json::array_t&>();
        return {array.begin(), array.end(), array.size()};
    }
    bool next_key(ObjectState& state, std::string_view& key) {
        if (state.it == state.end) return false;
        // The key is a view into the object's own storage, so here it stays valid across later
        // reads for as long as the tree does.
        key = state.it->first;
        current_ = &state.it->second;
        ++state.it;
        return true;
    }
    // next_key has already pointed current_ at the value, and the iterator has already passed it,
    // so starting or skipping a member takes no work.
    void begin_member_value() {}
    void skip_member_value() {}
    [[noreturn]] void fail_in_object(std::string message) { raise(std::move(message)); }
    [[noreturn]] void fail_after_end(std::string message) { raise(std::move(message)); }
    void end_object() {}
    bool next_element(ArrayState& state) {
        if (state.it == state.end) return false;
        current_ = &*state.it;
        ++state.it;
        return true;
    }
    void end_record_array(ArrayState& state) {
        // Leftover elements mean the array was too long. If a record takes two elements from an
        // array of three, the iterator stops short of the end and the error reports length 3, not
        // the 1 left over.
        if (state.it != state.end) raise(invalid_length(state.length, "fewer elements in array"));
    }

    ArrayState begin_list() {
        if (!current_->is_array()) raise(invalid_type(found(*current_), "a sequence"));
        return array_state();
    }
    void end_list(ArrayState&) {}

    // Nothing is consumed: a null needs no skipping, and after false the same value is still there
    // for the next read.
    bool take_null() const { return current_->is_null(); }
    void read(std::string& out) {
        if (!current_->is_string()) raise(invalid_type(found(*current_), "a string"));
        out = current_->get_ref<const std::string&>();
    }
    void read(bool& out) {
        if (!current_->is_boolean()) raise(invalid_type(found(*current_), "a boolean"));
        out = current_->get<bool>();
    }
    void read(std::uint32_t& out) { read_integer(out, "u32"); }
    void read(std::uint64_t& out) { read_integer(out, "u64"); }
    void read(std::int64_t& out) { read_integer(out, "i64"); }
    // Integers are accepted too, since number passes on all three numeric kinds.
    void read(double& out) { number_into(number(*current_, "f64"), out); }

    std::size_t read_variant(const std::string_view* names, std::size_t count, std::string_view expected) {
        std::string_view name;
        if (current_->is_string()) {
            name = current_->get_ref<const std::string&>();
        } else if (current_->is_object()) {
            const auto& object = current_->get_ref<const Json::object_t&>();
            // A variant may be written as a bare string or as an object whose single key is the
            // name and whose value is null. An empty object fails here as well, which lets the
            // code below use begin() without another check.
            if (object.size() != 1) raise("invalid value: map, expected map with a single key");
            name = object.begin()->first;
            const Json& unit = object.begin()->second;
            // The name is looked up before the value is checked, so an unknown name is reported
            // first even when its value is also not null.
            const std::size_t index = variant_index(names, count, name, expected);
            if (!unit.is_null()) raise(invalid_type(found(unit), "unit"));
            return index;
        } else {
            raise(invalid_type(found(*current_), "string or map"));
        }
        return variant_index(names, count, name, expected);
    }

    void finish() {}

protected:
    void point_at(const Json& value) { current_ = &value; }

private:
    template <class Int>
    void read_integer(Int& out, std::string_view expected) {
        // A value that isn't a number raises inside number, naming the expected type; a number
        // that number_into turns down raises here with the error it returned.
        if (auto error = number_into(number(*current_, expected), out)) raise(std::move(*error));
    }

    static Number number(const Json& value, std::string_view expected) {
        Number n;
        switch (value.type()) {
            case Json::value_t::number_unsigned:
                n.kind = Number::Kind::Unsigned;
                n.u = value.get<std::uint64_t>();
                return n;
            case Json::value_t::number_integer: {
                const auto i = value.get<std::int64_t>();
                // Non-negative values become Unsigned whichever way the tree stores them, so a
                // signed 5 and an unsigned 5 convert alike and Signed is left for values below
                // zero.
                if (i >= 0) {
                    n.kind = Number::Kind::Unsigned;
                    n.u = static_cast<std::uint64_t>(i);
                } else {
                    n.kind = Number::Kind::Signed;
                    n.i = i;
                }
                return n;
            }
            case Json::value_t::number_float:
                n.kind = Number::Kind::Float;
                n.f = value.get<double>();
                return n;
            default: raise(invalid_type(found(value), expected));
        }
    }

    static Found found(const Json& value) {
        Found f;
        switch (value.type()) {
            case Json::value_t::null: f.kind = Found::Kind::Null; break;
            case Json::value_t::boolean:
                f.kind = Found::Kind::Bool;
                f.boolean = value.get<bool>();
                break;
            case Json::value_t::number_unsigned:
            case Json::value_t::number_integer:
            case Json::value_t::number_float:
                f.kind = Found::Kind::Number;
                // The empty expectation is never shown, because number raises just for non-numeric
                // types and these three cases are all numeric. That also keeps the two functions
                // from calling each other without end.
                f.number = number(value, {});
                break;
            case Json::value_t::string:
                f.kind = Found::Kind::String;
                f.text = value.get_ref<const std::string&>();
                break;
            case Json::value_t::array: f.kind = Found::Kind::Sequence; break;
            case Json::value_t::object: f.kind = Found::Kind::Map; break;
            default: f.kind = Found::Kind::Other; break;
        }
        return f;
    }

    static std::size_t variant_index(const std::string_view* names, std::size_t count, std::string_view name,
                                     std::string_view expected) {
        for (std::size_t i = 0; i < count; ++i) {
            // Exact, case-sensitive comparison. The result is a position in names, so the caller's
            // list order gives the index its meaning.
            if (names[i] == name) return i;
        }
        raise(unknown_variant(name, expected));
    }

    const Json* current_;
};

// Reads a record whose outermost object is given as a list of members, in ascending byte
// order of their names, whose values live elsewhere: the object a merge would build, read
// without building it. Everything inside is read as from a parsed value.
class MemberListSource : public ValueSource {
public:
    using Members = std::vector<std::pair<std::string_view, const Json*>>;

    struct ObjectState {
        // Used when outermost is false; otherwise the list iterators below are used and this one
        // stays default-constructed.
        ValueSource::ObjectState inner;
        Members::const_iterator it, end;
        bool outermost = false;
    };

    // The list is held by reference, and its names and values are borrowed too, so all of them
    // must outlive the source.
    explicit MemberListSource(const Members& members) : ValueSource(empty_object()), members_(members) {}

    // Hides the base method instead of overriding it, as does next_key. Readers must therefore use
    // this class by its own type; through a ValueSource reference they would see the empty object.
    ObjectState object_state() {
        if (outermost_pending_) {
            // Cleared on first use so that nested objects iterate their own members and not the
            // outer list again.
            outermost_pending_ = false;
            return {{}, members_.begin(), members_.end(), true};
        }
        return {ValueSource::object_state(), {}, {}, false};
    }
    bool next_key(ObjectState& state, std::string_view& key) {
        if (!state.outermost) return ValueSource::next_key(state.inner, key);
        if (state.it == state.end) return false;
        key = state.it->first;
        point_at(*state.it->second);
        ++state.it;
        return true;
    }

private:
    // What the outermost record starts from, so that it is read in its object form.
    static const Json& empty_object() {
        // A static, because the base class keeps a pointer to it after the constructor returns.
        static const Json object = Json::object();
        return object;
    }

    const Members& members_;
    bool outermost_pending_ = true;
};

}  // namespace murmo::config::detail
