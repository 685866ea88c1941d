// The device commands through the command table, as the front end calls them.

#include "audio/commands.hpp"

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "support/test_env.hpp"

namespace murmo::audio {
namespace {

// Registers the audio commands on a headless application before each test. The state is not
// published at the same time, so a test can also see what a command answers without it.
class AudioCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { register_audio_commands(harness.app()); }
    std::shared_ptr<state::AppState> publish_state() {
        auto state = state::AppState::create(config::AppConfig::defaults(), data.path());
        harness.app().states().manage(state);
        return state;
    }

    // Members are destroyed in reverse order, so the application goes before the folder its state
    // was created with.
    test::TempDir data;
    test::HeadlessApp harness;
};

TEST_F(AudioCommandsTest, ListAudioDevicesAnswersWithTheDeviceArray) {
    EXPECT_EQ(harness.app().router().mode_of("list_audio_devices"), framework::CommandMode::Async);
    // Called before publish_state, so the command finds no state and has to answer with an error.
    auto unmanaged = harness.call("list_audio_devices");
    ASSERT_FALSE(unmanaged);
    EXPECT_TRUE(unmanaged.error().starts_with("state not managed for field `state`")) << unmanaged.error();

    publish_state();
    auto reply = harness.call("list_audio_devices");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_array()) << reply->dump();
    // Whatever this machine has (often nothing): every entry is a complete DeviceInfo.
    for (const auto& device : *reply) {
        EXPECT_TRUE(device["id"].is_string());
        // The device's name doubles as its id, so a page can send back either one.
        EXPECT_EQ(device["id"], device["name"]);
        EXPECT_TRUE(device["is_default"].is_boolean());
    }
}

TEST_F(AudioCommandsTest, SetAudioDeviceChangesOnlyTheLiveSettings) {
    EXPECT_EQ(harness.app().router().mode_of("set_audio_device"), framework::CommandMode::Async);
    auto state = publish_state();
    const auto file = data.path() / "config.json";
    // Creating the state may or may not have written the file, so the test compares before and
    // after instead of expecting it to be absent.
    const bool had_file = std::filesystem::exists(file);

    // The empty string is a real value here: it is stored as an empty string, not as a missing
    // device.
    for (const std::string id : {"USB Microphone", ""}) {
        auto reply = harness.call("set_audio_device", {{"deviceId", id}});
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, Json(nullptr));
        EXPECT_EQ(state->config->copy().audio.device_id, std::optional<std::string>(id));
    }
    // The choice stays in memory: the command creates no settings file, and the next check shows
    // that it sends no event either.
    EXPECT_EQ(std::filesystem::exists(file), had_file);
    EXPECT_TRUE(harness.backend().events().empty());

    // A missing key and a wrong type are turned down with different texts, and both name the
    // argument and the command.
    auto missing = harness.call("set_audio_device", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `deviceId` for command `set_audio_device`: command set_audio_device missing required key "
              "deviceId");
    auto wrong = harness.call("set_audio_device", {{"deviceId", 3}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "invalid args `deviceId` for command `set_audio_device`: invalid type: integer `3`, expected a string");
    // Neither failed call touched the setting, which still holds the empty string from the loop's
    // last round.
    EXPECT_EQ(state->config->copy().audio.device_id, std::optional<std::string>(""));
}

}  // namespace
}  // namespace murmo::audio
