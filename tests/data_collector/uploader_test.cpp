/*
 * Exercises the upload of collected records on its own, without the gate and the later phases. An
 * uploader compares the files on disk with a stored cursor of three counts, sends what lies beyond
 * it in one request, and moves the cursor only after a successful reply. The tests build a new
 * uploader for each call, so progress passes from one to the next only through the cursor file.
 * They also cover damaged cursors, failures before anything is sent, and a backend that hangs or
 * refuses the connection.
 */
#include "data_collector/uploader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "fixtures.hpp"
#include "support/fake_backend.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector::uploader {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;

constexpr const char* kUploader = "murmo_lib::data_collector::uploader";

class RecordsUploadTest : public ::testing::Test {
protected:
    fs::path data() const { return dir.path() / "data"; }
    fs::path offsets_file() const { return data() / kOffsetsFile; }
    // Returns a new uploader over the same collector and directory. The base URL, token and client
    // options can be replaced to provoke failures.
    DataUploader uploader(std::string base_url, std::string token = "tok-123",
                          platform::http::ClientOptions options = request_options()) {
        return DataUploader(collector, data(), std::move(base_url), std::move(token), std::move(options));
    }
    DataUploader uploader() { return uploader(backend.base_url()); }
    // Creates the directory first, because a test may place a cursor before any record has been
    // written.
    void write_offsets(const std::string& text) {
        fs::create_directories(data());
        test::write_file(offsets_file(), text);
    }

    test::TempDir dir;
    std::shared_ptr<DataCollector> collector = std::make_shared<DataCollector>(dir.path() / "data");
    FakeBackend backend;
    // Captures from the construction of the fixture to the end of the test, so the lines of
    // several uploads add up in one list.
    testing::LogCapture log;
};

// Builds the expected body with the same record writer, so a comparison checks which records were
// sent and in what order, not how each one is spelled.
std::string body_of(std::vector<DataRecord> records) { return R"({"records":)" + to_json_array_text(records) + "}"; }

TEST_F(RecordsUploadTest, FirstRunSendsEverythingSessionsFirstThenNothingUntilMoreIsWritten) {
    // Written in mixed order on purpose: the body must group sessions, then judge samples, then
    // corrections, each in the order of writing.
    ASSERT_TRUE(collector->record_judge_sample(testing::judge("j-1", {"A"})));
    ASSERT_TRUE(collector->record_session(testing::session("s-1")));
    ASSERT_TRUE(collector->record_correction(testing::correction("c-1")));
    ASSERT_TRUE(collector->record_session(testing::session("s-2")));

    EXPECT_EQ(uploader().sync().value(), 4u);
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/data/upload");
    EXPECT_EQ(requests[0].authorization, "Bearer tok-123");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body,
              body_of({DataRecord::session(testing::session("s-1")), DataRecord::session(testing::session("s-2")),
                       DataRecord::judge_sample(testing::judge("j-1", {"A"})),
                       DataRecord::correction(testing::correction("c-1"))}));
    // The cursor file is indented by two spaces and has no newline at the end.
    const std::string offsets = "{\n  \"sessions\": 2,\n  \"judge_samples\": 1,\n  \"corrections\": 1\n}";
    EXPECT_EQ(test::read_file(offsets_file()), offsets);
    struct stat info {};
    ::stat(offsets_file().c_str(), &info);
    // The mask keeps the permission bits: only the owner may read or write the cursor.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Nothing new: no request, the cursor untouched.
    const auto written_at = fs::last_write_time(offsets_file());
    EXPECT_EQ(uploader().sync().value(), 0u);
    EXPECT_EQ(backend.requests().size(), 1u);
    // An unchanged modification time shows that the file was not rewritten, which equal contents
    // alone would not prove.
    EXPECT_EQ(fs::last_write_time(offsets_file()), written_at);
    EXPECT_EQ(test::read_file(offsets_file()), offsets);

    // Three sessions on disk against an offset of 2 leave just the third to send.
    ASSERT_TRUE(collector->record_session(testing::session("s-3")));
    EXPECT_EQ(uploader().sync().value(), 1u);
    EXPECT_EQ(backend.requests().back().body, body_of({DataRecord::session(testing::session("s-3"))}));

    // The upload itself logs one line of totals per call. The line about its outcome is not among
    // them, so whoever calls it has to report the result.
    EXPECT_EQ(log.messages(kUploader),
              (std::vector<std::string>{
                  "INFO data sync: total on disk sessions=2, judges=1, corrections=1, offsets=UploadOffsets { "
                  "sessions: 0, judge_samples: 0, corrections: 0 }, new_records=4",
                  "INFO data sync: total on disk sessions=2, judges=1, corrections=1, offsets=UploadOffsets { "
                  "sessions: 2, judge_samples: 1, corrections: 1 }, new_records=0",
                  "INFO data sync: total on disk sessions=3, judges=1, corrections=1, offsets=UploadOffsets { "
                  "sessions: 2, judge_samples: 1, corrections: 1 }, new_records=1",
              }));
}

TEST_F(RecordsUploadTest, TheReplyDecidesWhetherTheCursorMoves) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: success
    };
    // The status alone decides. A successful reply may have any body, even an empty one, while a
    // failing reply's body is added to the error text, which then ends in a colon and a space if
    // it is empty.
    const Case cases[] = {
        {500, "boom", "Polish error: upload 500 Internal Server Error: boom"},
        {401, "", "Polish error: upload 401 Unauthorized: "},
        {200, "not json", ""},
        {200, "", ""},
    };
    for (const auto& c : cases) {
        // Removes the records and the cursor together, so each case starts with one unsent
        // session. The collector is kept and creates the directory again when it next writes.
        fs::remove_all(data());
        ASSERT_TRUE(collector->record_session(testing::session("s-1")));
        backend.reply(FakeBackend::kUploadPath, c.status, c.body);
        auto sent = uploader().sync();
        if (c.error.empty()) {
            EXPECT_EQ(sent.value(), 1u) << c.status;
            EXPECT_EQ(uploader().load_offsets(), (UploadOffsets{1, 0, 0}));
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error().to_string(), c.error);
            // With no cursor written, the same record is still due on the next upload.
            EXPECT_FALSE(fs::exists(offsets_file()));
        }
    }
}

TEST_F(RecordsUploadTest, TheCursorFileIsReadLeniently) {
    // The cursor is taken whole or not at all: one missing, negative, quoted or repeated count
    // resets all three to zero, even if the others are readable. Key order, white space and
    // unknown keys do not matter.
    const std::pair<std::string, UploadOffsets> cases[] = {
        {R"({"sessions":3,"judge_samples":1,"corrections":0})", {3, 1, 0}},
        {" {\"corrections\":2,\"other\":[1],\"judge_samples\":1,\"sessions\":3}\n", {3, 1, 2}},
        {R"({"sessions":3})", {}},
        {R"({"sessions":3,"judge_samples":1,"corrections":-1})", {}},
        {R"({"sessions":3,"judge_samples":1,"corrections":"0"})", {}},
        {R"({"sessions":3,"judge_samples":1,"corrections":0} x)", {}},
        {R"({"sessions":3,"sessions":4,"judge_samples":1,"corrections":0})", {}},
        {"not json", {}},
    };
    for (const auto& [text, expected] : cases) {
        write_offsets(text);
        EXPECT_EQ(uploader().load_offsets(), expected) << text;
    }
    fs::remove(offsets_file());
    EXPECT_EQ(uploader().load_offsets(), UploadOffsets{});
}

TEST_F(RecordsUploadTest, AnOffsetPastItsFileContributesNothingAndIsLoweredAfterAnUpload) {
    // The offset of 10 is more than the single session on disk, so no session is sent. The judge
    // sample goes out, and the cursor is then set to the real totals: sessions drop from 10 to 1
    // and judge samples rise from 0 to 1.
    write_offsets(R"({"sessions":10,"judge_samples":0,"corrections":0})");
    ASSERT_TRUE(collector->record_session(testing::session("s-1")));
    ASSERT_TRUE(collector->record_judge_sample(testing::judge("j-1", {"A"})));
    EXPECT_EQ(uploader().sync().value(), 1u);
    EXPECT_EQ(backend.requests().back().body, body_of({DataRecord::judge_sample(testing::judge("j-1", {"A"}))}));
    EXPECT_EQ(uploader().load_offsets(), (UploadOffsets{1, 1, 0}));
}

TEST_F(RecordsUploadTest, TrailingSlashesOfTheBaseDoNotChangeTheRequest) {
    // The data directory is cleared each time, as otherwise the second and third pass would have
    // nothing to send and make no request.
    for (const char* slashes : {"", "/", "//"}) {
        fs::remove_all(data());
        ASSERT_TRUE(collector->record_session(testing::session("s-1")));
        ASSERT_TRUE(uploader(backend.base_url() + slashes).sync()) << slashes;
        EXPECT_EQ(backend.requests().back().path, "/v1/data/upload");
    }
    EXPECT_EQ(backend.requests().size(), 3u);
}

TEST_F(RecordsUploadTest, FailuresBeforeSendingLeaveEverythingAsItWas) {
    // Cannot be read, but without a base URL or token nothing is read at all.
    fs::create_directories(data() / kSessionsFile);
    // An empty base URL and an empty token give the same sign-in error. The unreadable sessions
    // file is not reported, which shows that this check comes before any reading.
    for (const auto& [base, token] : {std::pair<std::string, std::string>{"", "tok"}, {backend.base_url(), ""}}) {
        auto sent = uploader(base, token).sync();
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().to_string(), "Auth error: 上传需要登录");
    }
    // With both values present the read is reached. A directory in place of the file fails with
    // error 21, and the upload ends there without a request.
    auto sent = uploader().sync();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), "Config error: read sessions.jsonl: Is a directory (os error 21)");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(RecordsUploadTest, ADeadServiceCannotHoldTheUpload) {
    ASSERT_TRUE(collector->record_session(testing::session("s-1")));
    // The stall of 20 s is far longer than the 300 ms idle limit set below. The bound of 10 s lies
    // between them, so the test passes only if the limit ended the wait.
    backend.stall(FakeBackend::kUploadPath, std::chrono::seconds(20));
    auto options = request_options();
    // Checks the normal limit before it is shortened for the test.
    EXPECT_EQ(options.idle_timeout, std::chrono::seconds(60));
    options.idle_timeout = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    auto sent = uploader(backend.base_url(), "tok-secret-value", options).sync();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), ErrorKind::Http);
    // The error text may be logged or shown, so the token must not be part of it.
    EXPECT_EQ(sent.error().to_string().find("tok-secret-value"), std::string::npos);
    EXPECT_FALSE(fs::exists(offsets_file()));

    // Nothing listening at all.
    auto refused = uploader("http://127.0.0.1:1").sync();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
    EXPECT_FALSE(log.contains("tok-secret-value"));
}

}  // namespace
}  // namespace murmo::data_collector::uploader
