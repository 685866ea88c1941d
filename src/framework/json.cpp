/*
 * Turns outside text into a Json value within limits on size and depth, and turns payloads into
 * the text that goes out. Parsing is event driven: the library's parser calls the builder, which
 * counts open containers and passes each event on to the library's own DOM builder. A false return
 * from any event stops the parse, and the stored message tells why. A payload holds either a value
 * or finished text, and text is parsed only when its value is asked for.
 */
#include "framework/json.hpp"

#include <fmt/format.h>

namespace murmo::framework {

namespace {

// Builds the value as the library's own parser would, and stops at the first array or
// object that would nest deeper than the bound.
class BoundedBuilder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    explicit BoundedBuilder(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t length) { return enter() && dom_.start_object(length); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() {
        // Closing a container gives its level back, so siblings do not add up: [[],[]] reaches
        // depth 2, not 3.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t length) { return enter() && dom_.start_array(length); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Kept here because sax_parse() itself reports only true or false.
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool enter() {
        // Counted before the container is built: the 512th open level passes and the 513th stops
        // the parse.
        if (++depth_ <= kMaxJsonDepth) return true;
        error_ = fmt::format("JSON nests deeper than {} levels", kMaxJsonDepth);
        return false;
    }

    Dom dom_;
    int depth_ = 0;
    std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_bounded_json(std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) {
        return std::unexpected(fmt::format("JSON text of {} bytes is over the limit of {} bytes", text.size(), max_bytes));
    }
    Json value;
    BoundedBuilder builder(value);
    bool complete = false;
    try {
        // The whole text must be one value; anything but whitespace after it is a syntax error.
        complete = Json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& error) {
        // Values the library itself cannot hold (an object or array too large to size).
        return std::unexpected(std::string(error.what()));
    }
    if (!complete) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return value;
}

Payload::Payload(const OrderedJson& value)
    : value_(Text{value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)}) {}

Payload Payload::from_text(std::string json_text) { return Payload(Text{std::move(json_text)}); }

std::string Payload::dump() const {
    if (const auto* text = std::get_if<Text>(&value_)) return text->json;
    // With the library's default handler, invalid UTF-8 would make dump() throw instead of being
    // replaced.
    return std::get<Json>(value_).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Payload::value() const {
    // Exceptions are off, so text that does not parse gives a discarded value. Members come back
    // sorted by name, unlike in the text.
    if (const auto* text = std::get_if<Text>(&value_)) return Json::parse(text->json, nullptr, false);
    return std::get<Json>(value_);
}

}  // namespace murmo::framework
