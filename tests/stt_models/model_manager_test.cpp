/*
 * Exercises the model manager against real folders and a local host: listing, lookup and deletion,
 * downloads with good and broken replies, and checksums. The download fixture builds one archive
 * and one plain file, publishes both, and computes the expected digests from those same bytes. A
 * test puts a reply on the host before it calls download(), which makes a fresh manager and
 * appends progress events to events_. Those events pile up within a test, so expect_progress suits
 * a test that has made a single recorded download.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "stt/model_manager.hpp"
#include "stt_models/model_fixture.hpp"
#include "stt_models/tar_builder.hpp"

// Archive entries are written as designated initialisers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace murmo::stt {
namespace {

namespace fs = std::filesystem;
using test::Serve;

const std::string kSenseVoiceFolder = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
const std::string kWhisperFolder = "sherpa-onnx-whisper-medium";

// Fixed-seed generator, so equal sizes give equal bytes and a test can call it again instead of
// keeping a copy. The bytes hardly compress, which keeps the archives made from them large.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t seed = 7;
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat quickly; the lowest
        // merely alternates. The first step gives 7 * 1664525 + 1013904223 = 1025555898, whose top
        // byte is 61.
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Names directly inside the folder, without descending. A missing folder and an empty one both
// give an empty list, so tests that care about the difference check the folder itself.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::ranges::sort(names);
    return names;
}

// ---------------------------------------------------------------------------------------
// Catalogue and storage

class ModelStorageTest : public ::testing::Test {
protected:
    test::TempDir temp_;
    // Relies on temp_ being declared first, as members are initialised in declaration order;
    // manager_ in turn needs models_. The folder is named here but not created.
    fs::path models_ = temp_.path() / "models";
    ModelManager manager_{models_, ModelSource{}};
};

TEST_F(ModelStorageTest, FreshInstallationListsBothModelsNotDownloaded) {
    auto models = manager_.list_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].id, "sensevoice-small");
    EXPECT_EQ(models[1].id, "whisper-medium");
    EXPECT_FALSE(models[0].downloaded);
    EXPECT_FALSE(models[1].downloaded);
    EXPECT_FALSE(fs::exists(models_)) << "listing must not create the folder";
    EXPECT_EQ(to_json(models[0]), OrderedJson::parse(R"({"id":"sensevoice-small","name":"SenseVoice Small",
        "description":"阿里达摩院开源语音识别模型，轻量快速，适合实时转写","size":234000000,
        "languages":["zh","en","ja","ko","yue"],"downloaded":false})"));
    EXPECT_EQ(models[1].size, 1932000000u);
    EXPECT_EQ(models[1].name, "Whisper Medium");
}

// Lookup is by exact id and by what exists on disk. The voice activity file has a path although
// list_models() does not list it.
TEST_F(ModelStorageTest, ModelPathFollowsTheEntryTableExactly) {
    fs::create_directories(models_ / kWhisperFolder);  // empty still counts
    test::write_file(models_ / "silero_vad.onnx", "x");
    // The link itself is present but its target is not, so a check that did not follow links would
    // wrongly report this model as installed.
    fs::create_symlink(models_ / "nowhere", models_ / kSenseVoiceFolder);  // dangling
    EXPECT_EQ(manager_.get_model_path("whisper-medium"), models_ / kWhisperFolder);
    EXPECT_EQ(manager_.get_model_path("silero-vad"), models_ / "silero_vad.onnx");
    // Covers a dangling link, wrong case, an empty id, a mere prefix of a real id and an unknown
    // name.
    for (std::string_view absent : {"sensevoice-small", "Whisper-Medium", "", "whisper", "foo"}) {
        EXPECT_FALSE(manager_.get_model_path(absent)) << absent;
    }
    EXPECT_TRUE(manager_.list_models()[1].downloaded);
}

TEST_F(ModelStorageTest, DeleteRemovesEachKindAndReportsFailures) {
    fs::create_directories(models_ / kWhisperFolder / "sub");
    test::write_file(models_ / kWhisperFolder / "sub" / "model.onnx", "x");
    test::write_file(models_ / "silero_vad.onnx", "x");
    EXPECT_TRUE(manager_.delete_model("whisper-medium"));
    EXPECT_TRUE(manager_.delete_model("silero-vad"));
    EXPECT_TRUE(manager_.delete_model("sensevoice-small")) << "absent entries delete as success";
    // The nested file shows that the folder is removed with its contents, not just when empty.
    EXPECT_EQ(listing(models_), std::vector<std::string>{});

    // An unknown id is an error, while a known but absent model above counts as deleted. The
    // message repeats the id as given.
    auto unknown = manager_.delete_model("Whisper-Medium");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "STT error: Unknown model: Whisper-Medium");

    // Works because the file of this name was deleted above; otherwise creating a folder there
    // would fail.
    fs::create_directories(models_ / "silero_vad.onnx");  // a folder where a file belongs
    auto wrong_kind = manager_.delete_model("silero-vad");
    ASSERT_FALSE(wrong_kind);
    EXPECT_EQ(wrong_kind.error().detail(), "Failed to delete model file: Is a directory (os error 21)");
}

// ---------------------------------------------------------------------------------------
// Download

class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        whisper_archive_ = test::make_tar_bz2({
            {.name = kWhisperFolder + "/", .type = '5', .mode = 0755},
            {.name = kWhisperFolder + "/medium-tokens.txt", .data = "a\nb\n"},
            {.name = kWhisperFolder + "/medium-encoder.onnx", .data = noise(300000)},
        });
        silero_ = noise(50000);
        host_.put(test::kWhisperArchive, whisper_archive_);
        host_.put(test::kSileroFile, silero_);
    }

    // Any digests passed in replace the whole default table, so models left out of them have no
    // digest. By default sensevoice-small gets the digest of the whisper archive, because the
    // tests serve those bytes under its name too.
    ModelManager manager(std::map<std::string, std::string> digests = {}) {
        if (digests.empty()) {
            digests = {{"whisper-medium", test::sha256_hex(whisper_archive_)},
                       {"silero-vad", test::sha256_hex(silero_)},
                       {"sensevoice-small", test::sha256_hex(whisper_archive_)}};
        }
        return ModelManager(models_, test::local_source(host_, digests));
    }

    // The temporary manager lives until the call returns, so each download starts from a new
    // object and shares nothing with earlier ones but the folder, the host and any state kept
    // outside the instance.
    Result<void> download(std::string_view id, std::map<std::string, std::string> digests = {}) {
        return manager(std::move(digests)).download_model(id, [this](const DownloadProgress& p) {
            // Keeps the record intact even if progress is reported from another thread.
            std::lock_guard lock(events_mutex_);
            events_.push_back(p);
        });
    }

    // Every chunk event carries count ÷ total × 95 in 32-bit floats, counts grow, and the
    // transfer ends at `total`; the closing events follow.
    void expect_progress(std::string_view id, std::uint64_t total, std::uint64_t final_count,
                         const std::vector<float>& closing) {
        // At least one chunk event must come before the closing ones. This also keeps the
        // subtraction below from wrapping around.
        ASSERT_GT(events_.size(), closing.size());
        std::uint64_t previous = 0;
        const std::size_t chunks = events_.size() - closing.size();
        for (std::size_t i = 0; i < chunks; ++i) {
            const auto& e = events_[i];
            EXPECT_EQ(e.model_id, id);
            EXPECT_GT(e.bytes_downloaded, previous);
            // Compared exactly, so the division must come before the multiplication, both in
            // float; another order could round differently. Half of the total gives 0.5 * 95 =
            // 47.5.
            EXPECT_EQ(e.percent, static_cast<float>(e.bytes_downloaded) / static_cast<float>(total) * 95.0f);
            previous = e.bytes_downloaded;
        }
        // Separate from total because the two differ when the host sends no length and the
        // percentages rest on an estimate.
        EXPECT_EQ(previous, final_count);
        for (std::size_t i = 0; i < closing.size(); ++i) {
            EXPECT_EQ(events_[chunks + i].percent, closing[i]);
            // Closing events mark stages after the transfer and carry a count of zero, not the
            // final size.
            EXPECT_EQ(events_[chunks + i].bytes_downloaded, 0u);
        }
    }

    test::TempDir temp_;
    // Two levels deep, so that the parent holds nothing but the models folder and a file written
    // one level too high shows up there.
    fs::path models_ = temp_.path() / "data" / "models";
    test::ModelHost host_;
    std::string whisper_archive_;
    std::string silero_;
    std::mutex events_mutex_;
    std::vector<DownloadProgress> events_;
};

TEST_F(ModelDownloadTest, ArchiveIsTransferredVerifiedAndUnpacked) {
    auto result = download("whisper-medium");
    ASSERT_TRUE(result) << result.error().to_string();
    expect_progress("whisper-medium", whisper_archive_.size(), whisper_archive_.size(), {97, 98, 100});
    // Three closing events follow, so the fourth from the end is the last chunk, where count
    // equals total and the result is exactly 95.
    EXPECT_EQ(events_[events_.size() - 4].percent, 95.0f);
    // Also shows that the temporary archive is gone after unpacking.
    EXPECT_EQ(listing(models_), std::vector<std::string>{kWhisperFolder});
    EXPECT_EQ(test::read_file(models_ / kWhisperFolder / "medium-encoder.onnx"), noise(300000));
    // Asks a new manager, so the answer must come from the disk and not from state left by the
    // download.
    EXPECT_TRUE(manager().list_models()[1].downloaded);
    EXPECT_EQ(to_json(events_.back()), OrderedJson::parse(R"({"modelId":"whisper-medium","percent":100.0,"bytesDownloaded":0})"));
}

// Files in the archive replace their namesakes, while files it does not contain stay.
TEST_F(ModelDownloadTest, RedownloadUnpacksOverTheExistingFolder) {
    fs::create_directories(models_ / kWhisperFolder);
    test::write_file(models_ / kWhisperFolder / "medium-tokens.txt", "stale");
    test::write_file(models_ / kWhisperFolder / "notes.txt", "mine");
    ASSERT_TRUE(download("whisper-medium"));
    EXPECT_EQ(test::read_file(models_ / kWhisperFolder / "medium-tokens.txt"), "a\nb\n");
    EXPECT_EQ(test::read_file(models_ / kWhisperFolder / "notes.txt"), "mine");
}

TEST_F(ModelDownloadTest, VoiceActivityFileIsMovedIntoPlace) {
    test::write_file(models_ / "silero_vad.onnx", "old");
    auto result = download("silero-vad");
    ASSERT_TRUE(result) << result.error().to_string();
    // A plain file closes with 98 and 100; the 97 seen with archives does not occur.
    expect_progress("silero-vad", silero_.size(), silero_.size(), {98, 100});
    EXPECT_EQ(test::read_file(models_ / "silero_vad.onnx"), silero_);
    EXPECT_EQ(listing(models_), std::vector<std::string>{"silero_vad.onnx"});
}

TEST_F(ModelDownloadTest, WrongChecksumRemovesTheTemporaryFileAndKeepsTheModel) {
    fs::create_directories(models_ / kWhisperFolder);
    test::write_file(models_ / kWhisperFolder / "medium-tokens.txt", "installed");
    // Has the length and alphabet of a SHA-256 digest, so the download fails on the comparison and
    // not on the form of the value.
    const std::string expected(64, 'a');
    auto result = download("whisper-medium", {{"whisper-medium", expected}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "STT error: Checksum mismatch: expected " + expected + ", got " +
                                              test::sha256_hex(whisper_archive_));
    EXPECT_EQ(listing(models_), std::vector<std::string>{kWhisperFolder});
    EXPECT_EQ(test::read_file(models_ / kWhisperFolder / "medium-tokens.txt"), "installed");
    // The mismatch is found after the 97 event and before 98, so unpacking has not begun and the
    // installed files stay as they were.
    EXPECT_EQ(events_.back().percent, 97.0f);
}

TEST_F(ModelDownloadTest, TransferFailuresNameTheirStage) {
    host_.put(test::kWhisperArchive, whisper_archive_, Serve::CutShort);
    auto cut = download("whisper-medium");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().detail().starts_with("Download stream error: ")) << cut.error().detail();
    // The temporary file keeps what arrived; nothing is installed.
    EXPECT_EQ(listing(models_), std::vector<std::string>{"whisper-medium.tar.bz2.tmp"});
    EXPECT_LT(fs::file_size(models_ / "whisper-medium.tar.bz2.tmp"), whisper_archive_.size());

    // Clears the remains of the first case, so that the empty listing below speaks for the refused
    // request alone.
    fs::remove(models_ / "whisper-medium.tar.bz2.tmp");
    host_.put(test::kWhisperArchive, "", Serve::NotFound);
    auto missing = download("whisper-medium");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "Download failed with status: 404 Not Found");
    EXPECT_EQ(listing(models_), std::vector<std::string>{}) << "no temporary file on a refused request";

    ModelSource nowhere = test::local_source(host_, {{"silero-vad", test::sha256_hex(silero_)}});
    // Nothing is expected to listen on this port, so the failure comes from connecting, before
    // there is any reply. The error then names the full address.
    nowhere.base_url = "http://127.0.0.1:1";
    auto refused = ModelManager(models_, nowhere).download_model("silero-vad", {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().detail().starts_with("Download request failed: http://127.0.0.1:1/silero_vad.onnx: "))
        << refused.error().detail();
}

TEST_F(ModelDownloadTest, AnErrorHeadFailsAtOnceAndASilentHostWithinTheStallLimit) {
    // The host holds every one of these answers open until the test ends, so a download
    // that waited for the promised body would end with another text.
    const std::string url = host_.folder_url() + "/" + test::kWhisperArchive;
    // The figure must match the limit given to the client below, as the message states it.
    const std::string stalled = "Download stream error: " + url + ": no data received for 500 ms";
    struct Case {
        Serve how;
        std::string error;
        std::optional<std::uintmax_t> temporary_size;  // none: no temporary file
    };
    const std::vector<Case> cases = {
        {Serve::NotFoundHeadOnly, "Download failed with status: 404 Not Found", std::nullopt},
        {Serve::StallAfterHead, stalled, 0},
        {Serve::StallMidway, stalled, whisper_archive_.size() / 2},
    };
    const auto temporary = models_ / "whisper-medium.tar.bz2.tmp";
    for (const auto& [how, error, temporary_size] : cases) {
        SCOPED_TRACE(static_cast<int>(how));
        host_.put(test::kWhisperArchive, whisper_archive_, how);
        // Built by hand because manager() takes no client. The short limit makes each stall end
        // after half a second.
        ModelManager impatient(models_, test::local_source(host_, {{"whisper-medium", test::sha256_hex(whisper_archive_)}}),
                               std::make_shared<const platform::http::Client>(
                                   download_client_options(std::chrono::milliseconds(500))));
        auto result = impatient.download_model("whisper-medium", {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "STT error: " + error);
        // A broken transfer keeps what arrived; a refused one leaves nothing.
        if (temporary_size) {
            // Must hold before the size is read, since file_size throws for a missing file.
            ASSERT_TRUE(fs::exists(temporary));
            EXPECT_EQ(fs::file_size(temporary), *temporary_size);
        } else {
            EXPECT_FALSE(fs::exists(temporary));
        }
        EXPECT_FALSE(fs::exists(models_ / kWhisperFolder));
        // Each case must start without a temporary file, or the check for its absence would see
        // the previous one. Removing a missing file is no error.
        fs::remove(temporary);
    }
}

TEST_F(ModelDownloadTest, MissingContentLengthFallsBackToTheApproximateSize) {
    host_.put(test::kSenseVoiceArchive, whisper_archive_, Serve::WithoutLength);
    auto result = download("sensevoice-small");
    ASSERT_TRUE(result) << result.error().to_string();
    // The estimate is 1048000000, not the 234000000 shown in the catalogue. With roughly 300 KB
    // received, the chunk events stay near 0.03 percent and then jump to 97.
    expect_progress("sensevoice-small", 1048000000, whisper_archive_.size(), {97, 98, 100});
}

// Refused entries are skipped without failing the download, so the ordinary file after them still
// arrives.
TEST_F(ModelDownloadTest, HostileEntriesAreNotWrittenAndTheRestIsUnpacked) {
    auto archive = test::make_tar_bz2({
        {.name = "../outside.txt", .data = "x"},
        {.name = kWhisperFolder + "/escape", .type = '2', .link = "../../../etc/passwd"},
        {.name = kWhisperFolder + "/tokens.txt", .data = "ok"},
    });
    host_.put(test::kWhisperArchive, archive);
    auto result = download("whisper-medium", {{"whisper-medium", test::sha256_hex(archive)}});
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(listing(models_ / kWhisperFolder), std::vector<std::string>{"tokens.txt"});
    // The first entry would have landed in this parent folder, next to models.
    EXPECT_EQ(listing(models_.parent_path()), std::vector<std::string>{"models"});
}

TEST_F(ModelDownloadTest, UnpackFailingMidwayLeavesNoHalfWrittenModelFile) {
    // Level 1 compresses in blocks of about 100 KB, so half of the stream still holds whole
    // blocks: the small file and the start of the large one unpack before the data ends. At level
    // 9 everything would fit in one block and nothing would come out.
    auto whole = test::bzip2(test::make_tar({
                                 {.name = kWhisperFolder + "/tokens.txt", .data = "a b c"},
                                 {.name = kWhisperFolder + "/model.onnx", .data = noise(400000)},
                             }),
                             1);
    auto cut = whole.substr(0, whole.size() / 2);
    host_.put(test::kWhisperArchive, cut);
    // The digest is that of the shortened archive, so the checksum passes and the failure happens
    // while unpacking.
    auto result = download("whisper-medium", {{"whisper-medium", test::sha256_hex(cut)}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "Failed to extract archive: unexpected end of bzip2 stream");
    EXPECT_EQ(listing(models_), std::vector<std::string>{kWhisperFolder}) << "temporary archive removed";
    // The file finished before the break stays; the one being written is removed.
    EXPECT_EQ(listing(models_ / kWhisperFolder), std::vector<std::string>{"tokens.txt"});
}

TEST_F(ModelDownloadTest, UnknownModelAndMissingSourceFailAfterCreatingTheFolder) {
    auto unknown = download("foo");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "STT error: Unknown model: foo");
    EXPECT_TRUE(fs::is_directory(models_));

    // Removed so that the last folder check proves the second attempt creates it again.
    fs::remove_all(models_);
    auto unconfigured = ModelManager(models_, ModelSource{}).download_model("whisper-medium", {});
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error().to_string(),
              "STT error: No model source is configured in this build (MURMO_MODEL_BASE_URL)");
    EXPECT_TRUE(fs::is_directory(models_));
    // Both attempts fail before any request is sent.
    EXPECT_EQ(host_.requests(), 0);
}

TEST_F(ModelDownloadTest, EachModelIsFetchedFromItsFileInTheSourceFolder) {
    host_.put(test::kSenseVoiceArchive, whisper_archive_);
    for (std::string_view id : {"sensevoice-small", "whisper-medium", "silero-vad"}) {
        auto result = download(id);
        ASSERT_TRUE(result) << id << ": " << result.error().to_string();
    }
    const std::string folder = test::kModelFolderPath;
    // Comparing the whole list fixes the order and also shows that each download makes exactly one
    // request.
    EXPECT_EQ(host_.paths(), (std::vector<std::string>{folder + "/" + test::kSenseVoiceArchive,
                                                       folder + "/" + test::kWhisperArchive,
                                                       folder + "/" + test::kSileroFile}));
}

TEST_F(ModelDownloadTest, RedirectsAreFollowedToHttpsOnly) {
    // A host that moves the file to plain http: refused before anything is written.
    host_.put(test::kSileroFile, host_.folder_url() + "/elsewhere.onnx", Serve::Redirected);
    auto downgraded = download("silero-vad");
    ASSERT_FALSE(downgraded);
    EXPECT_EQ(downgraded.error().detail(), "Download request failed: " + host_.folder_url() +
                                               "/silero_vad.onnx: redirect to " + host_.folder_url() +
                                               "/elsewhere.onnx refused: only https addresses are followed");
    EXPECT_EQ(host_.paths().size(), 1u) << "the http address was not asked";
    EXPECT_EQ(listing(models_), std::vector<std::string>{});

    // To https the redirect is followed (here to a port where nothing listens).
    test::LocalHttpServer closed;
    closed.start();
    const auto port = std::to_string(closed.port());
    closed.stop();
    host_.put(test::kSileroFile, "https://127.0.0.1:" + port + "/silero_vad.onnx", Serve::Redirected);
    auto followed = download("silero-vad");
    ASSERT_FALSE(followed);
    EXPECT_NE(followed.error().detail().find("127.0.0.1 port " + port), std::string::npos) << followed.error().detail();
}

// Pins the addresses and digests built into the source, so a change to either has to be made here
// as well.
TEST(ModelSourceTable, TheDefaultSourceIsThePublicReleaseFolderWithItsPublishedDigests) {
    const ModelSource source = configured_model_source();
    const std::string folder = "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/";
    EXPECT_EQ(download_address(source, "sensevoice-small"),
              folder + "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2");
    EXPECT_EQ(download_address(source, "whisper-medium"), folder + "sherpa-onnx-whisper-medium.tar.bz2");
    EXPECT_EQ(download_address(source, "silero-vad"), folder + "silero_vad.onnx");
    EXPECT_EQ(download_address(source, "foo"), std::nullopt);
    EXPECT_EQ(source.sha256, (std::map<std::string, std::string, std::less<>>{
                                 {"sensevoice-small", "f6b2a72ebcb1ac7a764d4cfccd886e6bcb2a95c4657c2199d0ba95ed4b9ea71a"},
                                 {"whisper-medium", "614b1172557049069d846c29d9399640bce83a4dd6c580decebd9ce2a4f32c33"},
                                 {"silero-vad", "9e2449e1087496d8d4caba907f23e0bd3f78d91fa552479bb9c23ac09cbb1fd6"},
                             }));
}

// The two downloads use different manager objects, so the claim on a model has to be shared beyond
// one instance.
TEST_F(ModelDownloadTest, ASecondDownloadOfTheSameModelIsRefusedWhileOneRuns) {
    host_.put(test::kWhisperArchive, whisper_archive_, Serve::HeldBack);
    std::promise<void> first_chunk;
    std::atomic<bool> signalled{false};
    auto runner = std::async(std::launch::async, [&] {
        return manager().download_model("whisper-medium", [&](const DownloadProgress&) {
            // Progress arrives many times but a promise may be set once; a second set_value would
            // throw. exchange returns the old value, so just the first call gets through.
            if (!signalled.exchange(true)) first_chunk.set_value();
        });
    });
    // Once a chunk has arrived the first download surely holds its claim; without this wait the
    // second could start first.
    ASSERT_EQ(first_chunk.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto second = download("whisper-medium");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "STT error: A download of whisper-medium is already running");
    EXPECT_TRUE(download("silero-vad")) << "other models may download meanwhile";

    host_.release();
    auto first = runner.get();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(fs::is_directory(models_ / kWhisperFolder));
    // Replaces the held reply with an ordinary one, so the repeat can run to its end.
    host_.put(test::kWhisperArchive, whisper_archive_);
    EXPECT_TRUE(download("whisper-medium")) << "the claim ends with the download";
}

TEST(ModelChecksum, ReadsTheWholeFileAndNamesBothDigests) {
    test::TempDir temp;
    auto path = temp.path() / "f";
    // In reads of 8192 bytes this makes two full ones and a last one of 3616, so a partial final
    // read is covered.
    std::string content = noise(20000);  // several 8 KiB reads
    test::write_file(path, content);
    EXPECT_TRUE(ModelManager::verify_checksum(path, test::sha256_hex(content)));
    // Digests are compared with regard to case: the right value in capitals is a mismatch, and the
    // message shows both spellings unchanged.
    auto upper = test::sha256_hex(content);
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    auto mismatch = ModelManager::verify_checksum(path, upper);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().detail(), "Checksum mismatch: expected " + upper + ", got " + test::sha256_hex(content));
    auto missing = ModelManager::verify_checksum(temp.path() / "absent", upper);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "Failed to open file for checksum: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murmo::stt
