#include "framework/json.hpp"

namespace murmo::framework {

Payload::Payload(const OrderedJson& value)
    : value_(Text{value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)}) {}

Payload Payload::from_text(std::string json_text) { return Payload(Text{std::move(json_text)}); }

std::string Payload::dump() const {
    if (const auto* text = std::get_if<Text>(&value_)) return text->json;
    return std::get<Json>(value_).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Payload::value() const {
    if (const auto* text = std::get_if<Text>(&value_)) return Json::parse(text->json, nullptr, false);
    return std::get<Json>(value_);
}

}  // namespace murmo::framework
