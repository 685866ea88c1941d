#pragma once
// The arithmetic of the capture callback: wall-clock stamp, down-mix to mono and linear
// resampling. Pure functions, so the exact results can be checked sample by sample.

#include <cstdint>
#include <span>
#include <vector>

#include "audio/types.hpp"

namespace murmo::audio {

// Milliseconds since the Unix epoch (whole seconds × 1000 + nanoseconds / 1 000 000);
// 0 when the clock reads earlier than the epoch.
std::uint64_t wall_clock_ms();

// Averages each group of `channels` interleaved samples; a short last group is still
// divided by the full channel count. One channel (or none) copies the buffer.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint32_t channels);

// Linear interpolation from `from_rate` to `to_rate` (positions in double, arithmetic in float).
std::vector<float> resample_linear(std::span<const float> mono, std::uint32_t from_rate, std::uint32_t to_rate);

// Everything the data callback does to one buffer.
AudioChunk convert_buffer(std::span<const float> interleaved, std::uint32_t channels, std::uint32_t device_rate,
                          std::uint32_t target_rate, std::uint64_t timestamp_ms);

}  // namespace murmo::audio
