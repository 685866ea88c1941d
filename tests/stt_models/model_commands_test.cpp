/*
 * Calls the model commands by name through a headless app's command table and checks their
 * replies, progress events, log lines and effects on disk. The fixture points the data folder at a
 * temporary directory and registers the commands with a factory that builds each ModelManager on a
 * local HTTP host. Two small files stand in for the real models, with their digests pinned to
 * match. The app state is not published during set-up: tests that need it call publish_state
 * first, and one leaves it out to see the commands refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/paths.hpp"
#include "data_collector/fixtures.hpp"
#include "state/app_state.hpp"
#include "stt/model_commands.hpp"
#include "stt_models/model_fixture.hpp"
#include "stt_models/tar_builder.hpp"
#include "support/headless_app.hpp"

// Archive entries are written as designated initialisers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace murmo::stt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ModelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any command runs, so that models_ is the folder the commands work in.
        base::set_app_data_dir_override(data_dir_);
        archive_ = test::make_tar_bz2({{.name = "sherpa-onnx-whisper-medium/medium-tokens.txt", .data = "t"}});
        host_.put(test::kWhisperArchive, archive_);
        host_.put(test::kSileroFile, "vad model");
        // The digests are fixed here. A test that later puts another body under the same name gets
        // a checksum mismatch.
        auto source = test::local_source(host_, {{"whisper-medium", test::sha256_hex(archive_)},
                                                 {"silero-vad", test::sha256_hex("vad model")}});
        // The source is captured by value because the factory is used after SetUp has returned.
        register_model_commands(app_.app(), [source](fs::path dir) { return ModelManager(std::move(dir), source); });
        app_.app().add_event_observer([this](const std::optional<std::string>& label, const std::string& event,
                                       const framework::Payload& payload) {
            // Guards events_, which the tests read under the same lock.
            std::lock_guard lock(mutex_);
            EXPECT_FALSE(label.has_value()) << "progress goes to every window";
            events_.emplace_back(event, payload.value());
        });
    }

    void publish_state() { app_.app().states().manage(std::make_shared<state::AppState>()); }

    test::CallResult call(const std::string& command, Json args = Json::object()) {
        return app_.call(command, std::move(args));
    }

    test::TempDir temp_;
    // Each path is built from the member above it, so the order of these declarations matters.
    fs::path data_dir_ = temp_.path() / "data";
    fs::path models_ = data_dir_ / "models";
    test::ModelHost host_;
    std::string archive_;
    test::HeadlessApp app_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(ModelCommandsTest, ListDownloadStatusAndDeleteThroughTheCommandTable) {
    publish_state();
    auto listed = call("get_stt_models");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["id"], "sensevoice-small");
    EXPECT_EQ((*listed)[1]["downloaded"], false);
    EXPECT_EQ(call("get_vad_status"), Json::parse(R"({"downloaded":false,"size":2000000})"));

    // A command that succeeds with nothing to report answers null.
    EXPECT_EQ(call("download_stt_model", {{"modelId", "whisper-medium"}}), Json(nullptr));
    EXPECT_EQ((*call("get_stt_models"))[1]["downloaded"], true);
    {
        // Held only within this block: the next download reports progress too, and the observer
        // needs this mutex.
        std::lock_guard lock(mutex_);
        ASSERT_GE(events_.size(), 4u);
        for (const auto& [event, payload] : events_) EXPECT_EQ(event, "stt:download_progress");
        // The closing event has percent 100 but bytesDownloaded 0, so the final byte count cannot
        // be read from it.
        EXPECT_EQ(events_.back().second, Json::parse(R"({"modelId":"whisper-medium","percent":100.0,"bytesDownloaded":0})"));
    }

    EXPECT_EQ(call("download_stt_model", {{"modelId", "silero-vad"}}), Json(nullptr));
    // The size is unchanged by the download and is not that of the served file, which has 9 bytes.
    EXPECT_EQ(call("get_vad_status"), Json::parse(R"({"downloaded":true,"size":2000000})"));
    EXPECT_EQ((*call("get_stt_models")).size(), 2u) << "the voice-activity model is never listed";

    EXPECT_EQ(call("delete_stt_model", {{"modelId", "whisper-medium"}}), Json(nullptr));
    EXPECT_EQ(call("delete_stt_model", {{"modelId", "whisper-medium"}}), Json(nullptr)) << "absent is fine";
    EXPECT_EQ((*call("get_stt_models"))[1]["downloaded"], false);
}

TEST_F(ModelCommandsTest, FailuresAnswerWithTheirTexts) {
    publish_state();
    // Ids are matched with their case: "whisper-medium" is known, this spelling is not.
    EXPECT_EQ(call("delete_stt_model", {{"modelId", "Whisper-Medium"}}),
              framework::Reply(std::unexpected("STT error: Unknown model: Whisper-Medium")));
    EXPECT_EQ(call("download_stt_model", {{"modelId", "foo"}}),
              framework::Reply(std::unexpected("STT error: Unknown model: foo")));
    EXPECT_EQ(call("delete_stt_model"),
              framework::Reply(std::unexpected(
                  "invalid args `modelId` for command `delete_stt_model`: command delete_stt_model missing required key modelId")));
    auto wrong_type = call("download_stt_model", {{"modelId", 5}});
    ASSERT_FALSE(wrong_type);
    EXPECT_TRUE(wrong_type.error().starts_with("invalid args `modelId` for command `download_stt_model`: "));
    // Unknown ids and bad arguments are refused before the host is asked for anything.
    EXPECT_EQ(host_.requests(), 0);
}

TEST_F(ModelCommandsTest, AFailedDownloadIsLoggedWithItsError) {
    publish_state();
    data_collector::testing::LogCapture log;
    // Replaces the body while the digest from SetUp stays in force.
    host_.put(test::kWhisperArchive, "not the archive whose digest is pinned");
    auto reply = call("download_stt_model", {{"modelId", "whisper-medium"}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("STT error: Checksum mismatch: expected ")) << reply.error();
    auto lines = log.messages("murmo_lib::stt::model_manager");
    ASSERT_FALSE(lines.empty()) << log.text();
    // The log line carries the same text as the reply, and it is the last one written by the
    // manager.
    EXPECT_EQ(lines.back(), "ERROR Model whisper-medium download failed: " + reply.error());
}

TEST_F(ModelCommandsTest, CommandsWithStateWaitForItToBePublished) {
    for (const char* command : {"get_stt_models", "get_vad_status", "delete_stt_model", "download_stt_model"}) {
        // The argument is valid for the commands that take one, so the missing state is what each
        // reply is about.
        auto reply = call(command, {{"modelId", "whisper-medium"}});
        ASSERT_FALSE(reply) << command;
        EXPECT_EQ(reply.error(), std::string("state not managed for field `state` on command `") + command +
                                     "`. You must call `.manage()` before using this command");
    }
}

TEST_F(ModelCommandsTest, OpenModelsDirCreatesTheFolderAndStartsTheOpener) {
    fs::path bin = temp_.path() / "bin";
    fs::create_directories(bin);
    fs::path record = temp_.path() / "opened.txt";
    test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + ".part'\nmv '" +
                                           record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    {
        test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
        EXPECT_EQ(call("open_models_dir"), Json(nullptr)) << "needs no state";
    }
    EXPECT_TRUE(fs::is_directory(models_));
    // The record may appear after the command has answered, so the test polls for it, up to 500
    // times 10 ms, or about five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    // Exactly one argument, the models folder.
    EXPECT_EQ(test::read_file(record), "1|" + models_.string() + "|");

    {
        // Nothing creates this folder, so no opener can be found, and the command reports that
        // instead of succeeding.
        test::ScopedEnv path("PATH", (temp_.path() / "empty").string());
        EXPECT_EQ(call("open_models_dir"), framework::Reply(std::unexpected("No such file or directory (os error 2)")));
    }
    // With a plain file in place of the data folder, the models folder cannot be created beneath
    // it, and the system's error is the reply.
    fs::remove_all(data_dir_);
    test::write_file(data_dir_, "a file where the data folder belongs");
    EXPECT_EQ(call("open_models_dir"), framework::Reply(std::unexpected("Not a directory (os error 20)")));
}

}  // namespace
}  // namespace murmo::stt
