#pragma once
// What capture produces and what the device list shows.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace murmo::audio {

// One platform buffer, down-mixed to mono and resampled to the caller's rate.
struct AudioChunk {
    std::vector<float> samples;
    std::uint64_t timestamp_ms = 0;  // wall clock when the callback ran
    std::uint32_t sample_rate = 0;
};

struct DeviceInfo {
    std::string id;    // the device's name is its identifier
    std::string name;
    bool is_default = false;

    bool operator==(const DeviceInfo&) const = default;
};

// {"id", "name", "is_default"}, in that order.
OrderedJson to_json(const DeviceInfo& device);
OrderedJson to_json(const std::vector<DeviceInfo>& devices);

}  // namespace murmo::audio
