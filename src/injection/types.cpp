/*
 * Merges the outcomes of the clipboard and keyboard paths into one result and turns it into JSON
 * for the reply and for the event.
 */
#include "injection/types.hpp"

#include <fmt/format.h>

namespace murmo::injection {

std::string_view to_string(InjectionMethod method) {
    return method == InjectionMethod::Clipboard ? "clipboard" : "keyboard";
}

namespace {

template <class J>
J error_value(const std::optional<std::string>& error) {
    // Both branches build a J because the conditional operator needs a common type; an absent
    // error becomes an explicit null, so the key is present either way.
    return error ? J(*error) : J(nullptr);
}

}  // namespace

OrderedJson to_reply(const InjectionResult& result) {
    OrderedJson reply = OrderedJson::object();
    reply["success"] = result.success;
    reply["method"] = to_string(result.method);
    reply["error"] = error_value<OrderedJson>(result.error);
    return reply;
}

Json to_event_payload(const InjectionResult& result, const std::string& text) {
    return Json{{"success", result.success},
                {"method", to_string(result.method)},
                {"error", error_value<Json>(result.error)},
                {"text", text}};
}

InjectionResult build_injection_result(const VoidResult& clipboard, const VoidResult& keyboard) {
    // The order matters: the keyboard outcome counts only once the clipboard has failed. A caller
    // must then pass the real keyboard outcome, since an untried one would be reported as a
    // keyboard success.
    if (clipboard) return {true, InjectionMethod::Clipboard, std::nullopt};
    if (keyboard) return {true, InjectionMethod::Keyboard, std::nullopt};
    // With both failed the method is Clipboard, the path tried first, and the error carries both
    // texts.
    return {false, InjectionMethod::Clipboard,
            fmt::format("clipboard: {}; keyboard: {}", clipboard.error().to_string(), keyboard.error().to_string())};
}

}  // namespace murmo::injection
