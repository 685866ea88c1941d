// The capture callback's arithmetic, sample by sample.

#include "audio/convert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>

namespace murmo::audio {
namespace {

// Despite its name this is a sine wave, at half of full scale. With the default scale it advances
// 0.037 radians per sample, so neighbouring samples differ.
std::vector<float> ramp(std::size_t n, float scale = 0.001f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * scale * 37.0f) * 0.5f;
    return v;
}

TEST(Convert, StereoAt48kBecomesEveryThirdMonoSampleAt16k) {
    std::vector<float> stereo(960);
    // The pattern repeats every seven values, which makes adjacent mono samples differ, so picking
    // the wrong one of three would show.
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
    auto mono = downmix_to_mono(stereo, 2);
    ASSERT_EQ(mono.size(), 480u);
    auto chunk = convert_buffer(stereo, 2, 48000, 16000, 1234);
    ASSERT_EQ(chunk.samples.size(), 160u);
    EXPECT_EQ(chunk.sample_rate, 16000u);
    EXPECT_EQ(chunk.timestamp_ms, 1234u);
    // The step is exactly 48000 / 16000 = 3, so no position falls between two samples and the
    // results can be compared exactly.
    for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(chunk.samples[i], mono[3 * i]) << i;
}

TEST(Convert, Mono44100To16kMixesTheLastTwoSamples) {
    auto mono = ramp(1024);
    auto out = resample_linear(mono, 44100, 16000);
    // One output sample covers 44100 / 16000 = 2.75625 input samples, and 1024 / 2.75625 is about
    // 371.5, so the last output is number 371.
    ASSERT_EQ(out.size(), 372u);
    const double pos = 2.75625 * 371;  // 1022.56875
    const float frac = static_cast<float>(pos - 1022.0);
    // Its position lies 0.56875 of the way from sample 1022 to 1023. The formula is written out in
    // full because the comparison is exact, without a tolerance.
    EXPECT_EQ(out[371], mono[1022] + (mono[1023] - mono[1022]) * frac);
    EXPECT_EQ(out[0], mono[0]);
}

TEST(Convert, UpsamplingPastTheEndRepeatsTheLastSample) {
    std::vector<float> mono = {0.1f, 0.2f, 0.4f, 0.8f};
    auto out = resample_linear(mono, 8000, 16000);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[6], 0.8f);
    EXPECT_EQ(out[7], 0.8f);  // pos 3.5: the sample past the end is replaced by a
    // Output 1 sits at position 0.5, halfway between the first two samples.
    EXPECT_EQ(out[1], 0.1f + (0.2f - 0.1f) * 0.5f);
}

TEST(Convert, AShortLastGroupIsDividedByTheFullChannelCount) {
    std::vector<float> interleaved = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    auto mono = downmix_to_mono(interleaved, 2);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_EQ(mono[0], (0.1f + 0.3f) / 2.0f);
    // Five values make two full pairs and one left over. The lone 0.9 is still divided by 2, so it
    // comes out at half its level.
    EXPECT_EQ(mono[2], 0.9f / 2.0f);
    EXPECT_EQ(downmix_to_mono(interleaved, 1), interleaved);
    // A channel count of 0 is handled like mono: the samples pass through and nothing is divided
    // by zero.
    EXPECT_EQ(downmix_to_mono(interleaved, 0), interleaved);
}

TEST(Convert, EmptyBuffersAndEqualRates) {
    auto empty = convert_buffer({}, 2, 48000, 16000, 5);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.sample_rate, 16000u);

    // The 1.5 lies outside the normal range and must still come through unchanged: conversion does
    // not clamp, to_pcm16 does.
    std::vector<float> same = {0.25f, -0.5f, 1.5f};
    auto passed = convert_buffer(same, 1, 16000, 16000, 5);
    EXPECT_EQ(passed.samples, same);
    EXPECT_EQ(passed.sample_rate, 16000u);
}

TEST(Convert, WallClockIsMillisecondsSinceTheEpoch) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto now = wall_clock_ms();
    // The clock is read before the call, so the result cannot be earlier; one second is the slack
    // allowed for a slow machine.
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LT(now, static_cast<std::uint64_t>(before) + 1000);
}

}  // namespace
}  // namespace murmo::audio
