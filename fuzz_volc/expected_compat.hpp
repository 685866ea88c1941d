// Force-included into the fuzz build. libstdc++ 12 offers std::expected only to compilers
// that announce C++20 concepts in full, which clang does not before version 19 (and clang
// before 16 cannot compile it at all). For those, this minimal stand-in covers what the
// decoder and its error type use; with a newer clang the real one is taken.
#pragma once
#include <expected>

#if !defined(__cpp_lib_expected)
#include <optional>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    explicit unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    expected(unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}
    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <class E>
class expected<void, E> {
public:
    expected() = default;
    template <class G>
    expected(unexpected<G> error) : error_(std::move(error).error()) {}
    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace std
#endif
