// Real capture through PortAudio and ALSA, without a sound card: the user's ALSA
// configuration (a .asoundrc in a temporary HOME, read when PortAudio starts) makes the
// default capture device ALSA's file plugin, which reads a raw float recording in place of
// a microphone. Kept in its own executable so that nothing initialises PortAudio before
// HOME points at that configuration.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "audio/capture.hpp"
#include "audio/convert.hpp"
#include "audio/device.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/test_env.hpp"

namespace murmo::audio {
namespace {

namespace speech = test::speech;

TEST(RealCapture, TheDefaultAlsaDeviceDeliversTheRecordingAsMono16k) {
    test::TempDir home;
    // Stereo float at 44.1 kHz, the rate PortAudio opens ALSA plugin devices at.
    auto spoken = speech::spoken_wav("utterance2", "The quick brown fox jumps over the lazy dog.");
    auto raw = home.path() / "speech.f32";
    speech::run_or_throw(
        fmt::format("sox {} -r 44100 -c 2 -b 32 -e floating-point -t raw {}", speech::quoted(spoken), speech::quoted(raw)));
    test::write_file(home.path() / ".asoundrc", fmt::format(R"(pcm.!default {{
  type file
  slave.pcm "murmo_silence"
  file "/dev/null"
  infile "{}"
  format "raw"
}}
pcm.murmo_silence {{
  type null
}}
)",
                                                            raw.string()));
    test::ScopedEnv env_home("HOME", home.path().string());

    auto devices = enumerate_devices();
    ASSERT_TRUE(devices);
    auto it = std::find_if(devices->begin(), devices->end(), [](const DeviceInfo& d) { return d.name == "default"; });
    ASSERT_NE(it, devices->end()) << to_json(*devices).dump();
    EXPECT_TRUE(it->is_default);

    EXPECT_EQ(AudioCapture::start(std::string("no such microphone"), 16000).error().to_string(),
              "Audio error: Device not found: no such microphone");

    auto capture = AudioCapture::start(std::nullopt, 16000);
    ASSERT_TRUE(capture) << capture.error().to_string();
    AudioChunk first;
    ASSERT_EQ(capture->receiver->recv_for(std::chrono::seconds(5), first), runtime::RecvStatus::Item);
    EXPECT_EQ(first.sample_rate, 16000u);
    ASSERT_GT(first.samples.size(), 2u);

    // The file's first frames, down-mixed and resampled the way the callback does it. Only
    // the first chunk's last sample depends on where the platform cut its buffer.
    std::vector<float> stereo((first.samples.size() * 3) * 2);
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    auto expected = resample_linear(downmix_to_mono(stereo, 2), 44100, 16000);
    for (std::size_t i = 0; i + 1 < first.samples.size(); ++i) EXPECT_EQ(first.samples[i], expected[i]) << i;

    std::size_t total = first.samples.size();
    AudioChunk chunk;
    while (total < 16000 && capture->receiver->recv_for(std::chrono::seconds(5), chunk) == runtime::RecvStatus::Item) {
        total += chunk.samples.size();
    }
    EXPECT_GE(total, 16000u);
}

}  // namespace
}  // namespace murmo::audio
