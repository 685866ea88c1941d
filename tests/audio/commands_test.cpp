// The device commands through the command table, as the front end calls them.

#include "audio/commands.hpp"

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "support/headless_app.hpp"

namespace murmo::audio {
namespace {

TEST(AudioCommands, ListAudioDevicesAnswersWithTheDeviceArray) {
    test::HeadlessApp harness;
    register_audio_commands(harness.app());
    EXPECT_EQ(harness.app().router().mode_of("list_audio_devices"), framework::CommandMode::Async);

    auto unmanaged = harness.call("list_audio_devices");
    ASSERT_FALSE(unmanaged);
    EXPECT_TRUE(unmanaged.error().starts_with("state not managed for field `state`")) << unmanaged.error();

    harness.app().states().manage(std::make_shared<state::AppState>());
    auto reply = harness.call("list_audio_devices");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_array()) << reply->dump();
    // Whatever this machine has (often nothing): every entry is a complete DeviceInfo.
    for (const auto& device : *reply) {
        EXPECT_TRUE(device["id"].is_string());
        EXPECT_EQ(device["id"], device["name"]);
        EXPECT_TRUE(device["is_default"].is_boolean());
    }
}

}  // namespace
}  // namespace murmo::audio
