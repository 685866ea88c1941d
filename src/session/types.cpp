/*
 * Converts session records between their C++ and JSON forms. On the way in, decode_session_config
 * runs the shared config reader, which is told the mode names and the fields by the two
 * specialisations at the top. On the way out, the to_json overloads build the event payloads, with
 * to_string supplying the state's name.
 */
#include "session/types.hpp"

#include <cmath>

#include "config/types/read_failure.hpp"
#include "config/types/record_reader.hpp"
#include "config/types/value_source.hpp"

namespace murmo::config::detail {

// Both specialisations must stand before decode_session_config, whose call to read_value
// instantiates the reader for these types.
template <>
struct EnumSpec<session::SessionMode> {
    // In the order of the enumerators: push_to_talk is PushToTalk at 0, toggle is Toggle at 1.
    // Keep the two lists and the expected text in step.
    static constexpr std::array<std::string_view, 2> names{"push_to_talk", "toggle"};
    static constexpr std::string_view expected = "`push_to_talk` or `toggle`";
};

template <>
struct RecordSpec<session::SessionConfig> {
    using R = session::SessionConfig;
    static constexpr std::string_view name = "struct SessionConfig";
    // The 4 is the number of entries in the tuple below and has to change with it.
    static constexpr std::string_view array_text = "struct SessionConfig with 4 elements";
    // A missing mode or enablePolish is refused, whatever default the struct declares; the other
    // two fall back to a value-initialised bool, which is false.
    static constexpr auto fields = std::make_tuple(
        required("mode", &R::mode), required("enablePolish", &R::enable_polish),
        defaulted("enableTranslation", &R::enable_translation, &value_initialised<bool>),
        defaulted("enableChat", &R::enable_chat, &value_initialised<bool>));
};

}  // namespace murmo::config::detail

namespace murmo::session {

// With no default label, a compiler that checks switches can point out a state added without a
// name. The last return covers only a value outside the enumerators.
std::string_view to_string(SessionState state) {
    switch (state) {
        case SessionState::Idle: return "idle";
        case SessionState::Recording: return "recording";
        case SessionState::Processing: return "processing";
        case SessionState::Polishing: return "polishing";
        case SessionState::Ready: return "ready";
        case SessionState::Injecting: return "injecting";
    }
    return "idle";
}

std::string_view display_name(SessionState state) {
    switch (state) {
        case SessionState::Idle: return "Idle";
        case SessionState::Recording: return "Recording";
        case SessionState::Processing: return "Processing";
        case SessionState::Polishing: return "Polishing";
        case SessionState::Ready: return "Ready";
        case SessionState::Injecting: return "Injecting";
    }
    return "Idle";
}

std::expected<SessionConfig, std::string> decode_session_config(const Json& value) {
    SessionConfig config;
    // The reader reports bad input by throwing. Only ReadFailure becomes a returned message, and
    // the half-filled config is dropped with it; other exceptions pass through to the caller.
    try {
        config::detail::ValueSource source(value);
        config::detail::read_value(source, config);
    } catch (const config::detail::ReadFailure& failure) {
        return std::unexpected(failure.message);
    }
    return config;
}

OrderedJson to_json(const SessionEvent& event) {
    OrderedJson json;
    json["state"] = std::string(to_string(event.state));
    if (event.polished_text) json["polishedText"] = *event.polished_text;
    if (event.is_chat) json["isChat"] = true;
    // An empty history that is present still gives "chatHistory": []; only an absent one leaves
    // the key out.
    if (event.chat_history) {
        OrderedJson turns = OrderedJson::array();
        for (const auto& turn : *event.chat_history) {
            OrderedJson item;
            item["role"] = turn.role;
            item["content"] = turn.content;
            turns.push_back(std::move(item));
        }
        json["chatHistory"] = std::move(turns);
    }
    if (event.duration_seconds) {
        // JSON has no number for NaN or infinity, so the key stays and its value is null: 2.5 is
        // written as 2.5, infinity as null, and an absent duration gives no key.
        if (std::isfinite(*event.duration_seconds)) {
            json["durationSeconds"] = *event.duration_seconds;
        } else {
            json["durationSeconds"] = nullptr;
        }
    }
    return json;
}

OrderedJson to_json(const SessionErrorEvent& event) {
    OrderedJson json;
    json["message"] = event.message;
    json["code"] = event.code;
    return json;
}

}  // namespace murmo::session
