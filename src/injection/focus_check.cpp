/*
 * Asks the accessibility tree about the focused element and turns each failure into a fixed
 * answer. The at_spi functions query on the caller's thread; the outer ones send the same kind of
 * query to the blocking pool and wait for it with a limit.
 */
#include "injection/focus_check.hpp"

#include <chrono>
#include <future>

#include "runtime/runtime.hpp"

namespace murmo::injection::focus_check {

namespace accessibility = platform::accessibility;

namespace at_spi {

bool is_text_focused() {
    auto tree = accessibility::current();
    if (!tree) return true;
    auto focused = tree->focused_element();
    // False needs a known element without a text role. No tree or no focused element counts as a
    // text field, so the doubt favours inserting.
    return !focused || focused->text_role;
}

std::optional<std::int64_t> get_text_length() {
    auto tree = accessibility::current();
    if (!tree) return std::nullopt;
    auto length = tree->focused_text_length();
    if (!length) return std::nullopt;
    return length->length;
}

std::optional<std::string> get_text() {
    auto tree = accessibility::current();
    if (!tree) return std::nullopt;
    auto value = tree->focused_text();
    if (!value) return std::nullopt;
    return std::move(value->text);
}

}  // namespace at_spi

namespace {

// The layer bounds each query itself; this only guards against a pool that never gets to it.
constexpr std::chrono::seconds kPoolPatience{10};

// The query must return an optional, because a timeout and an exception both become nullopt of its
// own type.
template <class F>
auto on_blocking_pool(F&& query) -> std::invoke_result_t<F> {
    auto answer = runtime::run_blocking(std::forward<F>(query));
    if (answer.wait_for(kPoolPatience) != std::future_status::ready) return std::nullopt;
    try {
        // get rethrows what the query threw; the catch turns that into an absent answer.
        return answer.get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> get_focused_text_length() { return on_blocking_pool(at_spi::get_text_length); }

std::optional<std::string> get_focused_text() { return on_blocking_pool(at_spi::get_text); }

std::optional<accessibility::TextValue> get_focused_text_value() {
    // The return type is spelled out because the two returns would otherwise deduce different
    // types.
    return on_blocking_pool([]() -> std::optional<accessibility::TextValue> {
        auto tree = accessibility::current();
        if (!tree) return std::nullopt;
        return tree->focused_text();
    });
}

}  // namespace murmo::injection::focus_check
