#include "audio/types.hpp"

namespace murmo::audio {

Json to_json(const DeviceInfo& device) {
    return Json{{"id", device.id}, {"name", device.name}, {"is_default", device.is_default}};
}

Json to_json(const std::vector<DeviceInfo>& devices) {
    Json list = Json::array();
    for (const auto& device : devices) list.push_back(to_json(device));
    return list;
}

}  // namespace murmo::audio
