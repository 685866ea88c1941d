/*
 * Turns one raw device buffer into a timestamped mono chunk at the wanted rate. convert_buffer
 * mixes the channels down first, so interpolation runs between neighbouring moments and not
 * between channels, and it skips resampling when the rates agree. Nothing is kept between calls:
 * each buffer is resampled from position 0.
 */
#include "audio/convert.hpp"

#include <chrono>
#include <cmath>

namespace murmo::audio {

std::uint64_t wall_clock_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint32_t channels) {
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    // Rounded up so that a short last group counts: 5 samples of 2 channels give (5 + 1) / 2 = 3
    // groups.
    const std::size_t groups = (interleaved.size() + channels - 1) / channels;
    const float divisor = static_cast<float>(channels);
    std::vector<float> mono;
    mono.reserve(groups);
    for (std::size_t start = 0; start < interleaved.size(); start += channels) {
        const std::size_t end = std::min(interleaved.size(), start + channels);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i) sum += interleaved[i];
        mono.push_back(sum / divisor);
    }
    return mono;
}

std::vector<float> resample_linear(std::span<const float> mono, std::uint32_t from_rate, std::uint32_t to_rate) {
    const std::size_t n = mono.size();
    if (n == 0) return {};
    const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    // Going from 48000 to 16000 the ratio is 3, so 480 samples give 160 and 481 give 161.
    const auto out_len = static_cast<std::size_t>(std::ceil(static_cast<double>(n) / ratio));
    std::vector<float> out;
    out.reserve(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        const double pos = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(pos);
        const float a = k < n ? mono[k] : 0.0f;
        // Past the last sample there is no neighbour, so its value is held. From 8000 to 16000,
        // the samples 0 and 1 become 0, 0.5, 1, 1.
        const float b = k + 1 < n ? mono[k + 1] : a;
        const auto frac = static_cast<float>(pos - static_cast<double>(k));
        out.push_back(a + (b - a) * frac);
    }
    return out;
}

AudioChunk convert_buffer(std::span<const float> interleaved, std::uint32_t channels, std::uint32_t device_rate,
                          std::uint32_t target_rate, std::uint64_t timestamp_ms) {
    auto mono = downmix_to_mono(interleaved, channels);
    if (device_rate == target_rate) return AudioChunk{std::move(mono), timestamp_ms, device_rate};
    return AudioChunk{resample_linear(mono, device_rate, target_rate), timestamp_ms, target_rate};
}

}  // namespace murmo::audio
