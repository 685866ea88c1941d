/*
 * Turns device records into JSON, the list form built on the single one; no devices give an empty
 * array, not null.
 */
#include "audio/types.hpp"

namespace murmo::audio {

OrderedJson to_json(const DeviceInfo& device) {
    return OrderedJson{{"id", device.id}, {"name", device.name}, {"is_default", device.is_default}};
}

OrderedJson to_json(const std::vector<DeviceInfo>& devices) {
    OrderedJson list = OrderedJson::array();
    for (const auto& device : devices) list.push_back(to_json(device));
    return list;
}

}  // namespace murmo::audio
