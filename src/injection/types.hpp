#pragma once
// The outcome of one insertion of text into another application.

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "framework/json.hpp"

namespace murmo::injection {

enum class InjectionMethod { Clipboard, Keyboard };

std::string_view to_string(InjectionMethod method);

struct InjectionResult {
    bool success = false;
    InjectionMethod method = InjectionMethod::Clipboard;
    std::optional<std::string> error;
    bool operator==(const InjectionResult&) const = default;
};

// The reply: success, method, error in that order, error null when absent.
OrderedJson to_reply(const InjectionResult& result);
// The event's payload: the same three and the text, keys in ascending order.
Json to_event_payload(const InjectionResult& result, const std::string& text);

// Combines the two paths' outcomes; a keyboard path that was not tried counts as success.
InjectionResult build_injection_result(const VoidResult& clipboard, const VoidResult& keyboard);

}  // namespace murmo::injection
