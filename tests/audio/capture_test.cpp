// Capture over a scripted host (device choice and every failure) and over the file-backed
// source (real buffers through the whole conversion, on the source's own thread).

#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "audio/device.hpp"
#include "platform/audio_input/file_host.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/test_env.hpp"

namespace murmo::audio {
namespace {

namespace input = platform::audio_input;

// A stream that carries no audio: play fails with the given text, if any, and the destructor
// reports through a flag that the stream was released.
class ScriptedStream final : public input::InputStream {
public:
    explicit ScriptedStream(std::optional<std::string> play_error, bool* destroyed)
        : play_error_(std::move(play_error)), destroyed_(destroyed) {}
    ~ScriptedStream() override {
        if (destroyed_) *destroyed_ = true;
    }
    std::expected<void, std::string> play() override {
        if (play_error_) return std::unexpected(*play_error_);
        return {};
    }

private:
    std::optional<std::string> play_error_;
    // Points into the ScriptedHost, which must outlive the stream. The tests ensure this by
    // declaring the host before the capture, so that it is destroyed last.
    bool* destroyed_;
};

// A host whose answers are plain fields, set by a test before it starts a capture. It keeps the
// callbacks it is given, so the test itself plays the audio thread by calling on_data and
// on_error.
struct ScriptedHost final : input::AudioHost {
    // By default the listing succeeds but is empty and there is no default device, so a test has
    // to arrange one before a capture can start.
    std::expected<std::vector<input::Device>, std::string> listing = std::vector<input::Device>{};
    std::optional<input::Device> default_device;
    // Stereo at 48 kHz differs from the 16 kHz the tests ask for in both channels and rate, so a
    // successful capture goes through mixing and resampling.
    std::expected<input::StreamConfig, std::string> config = input::StreamConfig{2, 48000};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    bool stream_destroyed = false;
    std::optional<input::Device> opened;
    input::DataCallback on_data;
    input::ErrorCallback on_error;

    std::expected<std::vector<input::Device>, std::string> devices() override { return listing; }
    std::optional<input::Device> default_input_device() override { return default_device; }
    std::expected<input::StreamConfig, std::string> default_input_config(const input::Device&) override {
        return config;
    }
    std::expected<std::unique_ptr<input::InputStream>, std::string> build_input_stream(
        const input::Device& device, const input::StreamConfig&, input::DataCallback data,
        input::ErrorCallback error) override {
        // On a build failure nothing is recorded and no stream exists, so opened stays empty.
        if (build_error) return std::unexpected(*build_error);
        opened = device;
        on_data = std::move(data);
        on_error = std::move(error);
        return std::make_unique<ScriptedStream>(play_error, &stream_destroyed);
    }
};

input::Device device(int index, std::optional<std::string> name, bool input = true) {
    return input::Device{index, std::move(name), input};
}

TEST(AudioCapture, ChoosesTheFirstInputDeviceWithExactlyThatName) {
    ScriptedHost host;
    // Each entry before index 3 fails for one reason: index 0 has the name but is no input, index
    // 1 has no name, and index 2 differs in case. Index 4 is an equal match that comes too late.
    host.listing = std::vector<input::Device>{device(0, "USB Mic", false), device(1, std::nullopt),
                                              device(2, "usb mic"), device(3, "USB Mic"), device(4, "USB Mic")};
    auto capture = AudioCapture::start(host, std::string("USB Mic"), 16000);
    ASSERT_TRUE(capture) << capture.error().to_string();
    ASSERT_TRUE(host.opened);
    // Names repeat in the list, so only the index tells which device was opened.
    EXPECT_EQ(host.opened->index, 3);
}

TEST(AudioCapture, FailuresCarryTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(ScriptedHost&)> arrange;
        std::optional<std::string> device;
        std::string error;
    };
    // The first two cases name a device and so go through the listing; the others pass none and go
    // through the default device. Only the config failure gets a prefix of its own, while the
    // build and start texts appear unchanged after "Audio error: ".
    const std::vector<Case> cases = {
        {"named device absent", [](ScriptedHost& h) { h.listing = std::vector<input::Device>{device(0, "A")}; },
         std::string("B"), "Audio error: Device not found: B"},
        {"listing fails", [](ScriptedHost& h) { h.listing = std::unexpected(std::string("host gone")); },
         std::string("B"), "Audio error: host gone"},
        {"no default device", [](ScriptedHost&) {}, std::nullopt, "Audio error: No default input device"},
        {"config unreadable",
         [](ScriptedHost& h) {
             h.default_device = device(0, "A");
             h.config = std::unexpected(std::string("busy"));
         },
         std::nullopt, "Audio error: Failed to get default input config: busy"},
        {"build fails",
         [](ScriptedHost& h) {
             h.default_device = device(0, "A");
             h.build_error = "Invalid number of channels";
         },
         std::nullopt, "Audio error: Invalid number of channels"},
        {"start fails",
         [](ScriptedHost& h) {
             h.default_device = device(0, "A");
             h.play_error = "Device unavailable";
         },
         std::nullopt, "Audio error: Device unavailable"},
    };
    for (const auto& c : cases) {
        // A fresh host for each case, so that one case's failure settings cannot leak into the
        // next.
        ScriptedHost host;
        c.arrange(host);
        auto capture = AudioCapture::start(host, c.device, 16000);
        ASSERT_FALSE(capture) << c.name;
        EXPECT_EQ(capture.error().to_string(), c.error) << c.name;
        // A start failure is the one case in which a stream already exists when the capture gives
        // up, so it must have been released by then.
        if (host.play_error) {
            EXPECT_TRUE(host.stream_destroyed) << c.name;
        }
    }
}

TEST(AudioCapture, ChunksFlowUntilTheStreamIsDropped) {
    ScriptedHost host;
    host.default_device = device(0, "A");
    auto capture = AudioCapture::start(host, std::nullopt, 16000);
    ASSERT_TRUE(capture);
    // 960 interleaved stereo values are 480 frames, and 48 kHz to 16 kHz keeps one in three, which
    // gives the 160 samples expected below.
    std::vector<float> buffer(960, 0.5f);
    host.on_data(buffer);
    // An empty buffer is not swallowed: it arrives as a chunk of its own, without samples but with
    // the target rate.
    host.on_data({});
    host.on_error("device lost");  // logged only

    AudioChunk chunk;
    ASSERT_EQ(capture->receiver->recv_for(std::chrono::milliseconds(100), chunk), runtime::RecvStatus::Item);
    EXPECT_EQ(chunk.samples.size(), 160u);
    EXPECT_EQ(chunk.sample_rate, 16000u);
    // The stamp counts milliseconds since the epoch; a time counted from the start of the stream
    // would be far smaller.
    EXPECT_GT(chunk.timestamp_ms, 1'600'000'000'000u);
    ASSERT_EQ(capture->receiver->recv_for(std::chrono::milliseconds(100), chunk), runtime::RecvStatus::Item);
    EXPECT_TRUE(chunk.samples.empty());
    EXPECT_EQ(chunk.sample_rate, 16000u);

    auto receiver = capture->receiver;
    // Left unread on purpose until the stream is gone.
    host.on_data(buffer);
    { auto dropped = std::move(capture->stream); }
    // The moved-to stream died at the end of the inner block, and its destructor set this flag.
    EXPECT_TRUE(host.stream_destroyed);
    // What was sent before the drop is still delivered; then the channel ends.
    EXPECT_EQ(receiver->recv_for(std::chrono::milliseconds(100), chunk), runtime::RecvStatus::Item);
    EXPECT_EQ(receiver->recv_for(std::chrono::milliseconds(100), chunk), runtime::RecvStatus::Closed);
    // The host still holds the callback after the stream's end, which is what makes a late call
    // possible here.
    host.on_data(buffer);  // a late callback finds no receiver and is dropped silently
}

TEST(AudioCapture, TheFileSourceDeliversTheWholeRecordingConverted) {
    // A stereo 48 kHz recording of speech, played as fast as possible.
    auto mono16k = test::speech::spoken_wav("utterance2", "The quick brown fox jumps over the lazy dog.");
    auto stereo48k = test::speech::data_dir() / "utterance2_stereo48k.wav";
    // The converted recording is kept in the data folder and made only once.
    if (!std::filesystem::exists(stereo48k)) {
        // The process id keeps test processes that run at the same time from writing to one file.
        // The rename below then puts the finished file in place in one step, so another process
        // does not find it half written.
        auto staging = test::speech::data_dir() / fmt::format("stereo.{}.wav", ::getpid());
        test::speech::run_or_throw(fmt::format("sox {} -r 48000 -c 2 -b 16 {}", test::speech::quoted(mono16k),
                                               test::speech::quoted(staging)));
        std::filesystem::rename(staging, stereo48k);
    }
    const auto source = test::speech::read_wav(stereo48k);
    input::FileAudioHost host({stereo48k, "File input", 480, 0.0});

    auto devices = enumerate_devices(host, true);
    // The file host offers a single device, under the name given above, and it is also the
    // default.
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0], (DeviceInfo{"File input", "File input", true}));

    auto capture = AudioCapture::start(host, std::string("File input"), 16000);
    ASSERT_TRUE(capture) << capture.error().to_string();
    std::size_t total = 0, chunks = 0;
    AudioChunk chunk;
    // The samples are interleaved, so halving gives frames and a third of those remain at 16 kHz:
    // 960 values make 480 frames and 160 samples.
    const std::size_t expected_total = source.samples.size() / 2 / 3;
    // The loop ends once the expected amount has arrived, without waiting for the channel to
    // close. If the source stalls, the five-second limit ends it and the totals below fail instead
    // of the test hanging.
    while (total < expected_total &&
           capture->receiver->recv_for(std::chrono::seconds(5), chunk) == runtime::RecvStatus::Item) {
        EXPECT_EQ(chunk.sample_rate, 16000u);
        total += chunk.samples.size();
        ++chunks;
    }
    EXPECT_EQ(total, expected_total);
    // Rounded up, because a last buffer of fewer than 480 frames still makes a chunk: 1000 frames
    // give (1000 + 479) / 480 = 3, two full buffers and one of 40.
    EXPECT_EQ(chunks, (source.samples.size() / 2 + 479) / 480);
}

TEST(EnumerateDevices, MarksTheDefaultByNameAndNamesTheUnknown) {
    ScriptedHost host;
    // Index 5 does not occur in the listing, so the default can only be recognised by its name.
    host.default_device = device(5, "Built-in");
    host.listing = std::vector<input::Device>{device(0, "Built-in"), device(1, "Speakers", false),
                                              device(2, std::nullopt), device(3, "Built-in"), device(4, "USB")};
    auto devices = enumerate_devices(host, true);
    ASSERT_TRUE(devices);
    // Both devices called "Built-in" are marked as default, since the name is all that is
    // compared. "Speakers" is left out because it is no input, and the device without a name is
    // listed as "Unknown".
    const std::vector<DeviceInfo> expected = {{"Built-in", "Built-in", true},
                                              {"Unknown", "Unknown", false},
                                              {"Built-in", "Built-in", true},
                                              {"USB", "USB", false}};
    EXPECT_EQ(*devices, expected);
    // The pages read the record in its declared order.
    EXPECT_EQ(to_json(*devices).dump(),
              R"([{"id":"Built-in","name":"Built-in","is_default":true},{"id":"Unknown","name":"Unknown","is_default":false},)"
              R"({"id":"Built-in","name":"Built-in","is_default":true},{"id":"USB","name":"USB","is_default":false}])");

    host.listing = std::unexpected(std::string("no host"));
    // A failed listing gives an empty list here, whereas starting a capture on a named device
    // reports the same failure as an error.
    EXPECT_TRUE(enumerate_devices(host, true)->empty());

    // The listing still fails at this point, so the single entry returned cannot come from it. Its
    // empty id goes with the name "System Default".
    auto placeholder = enumerate_devices(host, false);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(*placeholder, (std::vector<DeviceInfo>{{"", "System Default", true}}));
    EXPECT_EQ(to_json(*placeholder).dump(), R"([{"id":"","name":"System Default","is_default":true}])");
}

}  // namespace
}  // namespace murmo::audio
