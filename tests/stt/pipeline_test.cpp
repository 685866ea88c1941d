// The recognition stage: segment ids count only the texts sent, durations saturate, and the
// stage's ends (input over, output closed, failure) close both channels.

#include "stt/pipeline.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/eventually.hpp"

namespace murmo::stt {
namespace {

// Answers each call with the next scripted result and notes how many samples the call carried. The
// interface's transcribe is const, so the state is mutable. The mutex lets a test thread read the
// notes while the stage is transcribing.
class ScriptedTranscriber final : public Transcribe {
public:
    explicit ScriptedTranscriber(std::deque<Result<std::string>> answers) : answers_(std::move(answers)) {}
    Result<std::string> transcribe(std::span<const float> samples, std::uint32_t) const override {
        // The size is noted before an answer is picked, so failed and empty answers count as calls
        // too. A script that has run out gives empty text, not an error.
        std::lock_guard lock(mutex_);
        seen_sizes_.push_back(samples.size());
        if (answers_.empty()) return std::string();
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    std::vector<std::size_t> seen_sizes() const {
        std::lock_guard lock(mutex_);
        return seen_sizes_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Result<std::string>> answers_;
    mutable std::vector<std::size_t> seen_sizes_;
};

// Length and times are set independently: 200 samples at 16000 Hz last 12.5 ms, yet the first test
// expects 500 ms for them, so durations must come from the timestamps.
vad::SpeechSegment segment(std::size_t samples, std::uint64_t start_ms, std::uint64_t end_ms) {
    return vad::SpeechSegment{std::vector<float>(samples, 0.1f), start_ms, end_ms, 16000};
}

// Takes what is queued without waiting, so it also returns on a channel that is still open. Texts
// queued before a close can still be read.
std::vector<TranscriptChunk> drain(TranscriptChannel& channel) {
    std::vector<TranscriptChunk> out;
    while (auto chunk = channel.try_recv()) out.push_back(std::move(*chunk));
    return out;
}

TEST(SttPipeline, EmptyTextsAreDroppedWithoutUsingASegmentId) {
    auto engine = std::make_shared<ScriptedTranscriber>(
        std::deque<Result<std::string>>{std::string(), std::string("one"), std::string(), std::string("two")});
    auto segments = std::make_shared<SegmentChannel>(16);
    auto transcripts = std::make_shared<TranscriptChannel>(16);
    // Answers pair with segments by position: 100 and 300 samples get empty text, 200 gets "one"
    // and 400 gets "two".
    segments->send(segment(100, 1000, 2000));
    segments->send(segment(200, 2000, 2500));
    segments->send(segment(300, 3000, 3000));
    // The unsigned 4000 - 5000 would wrap to a huge number; the expected duration is 0.
    segments->send(segment(400, 5000, 4000));  // end before start
    // The stage runs on this thread, so the input must be closed first, or the run would wait for
    // a fifth segment.
    segments->close();

    ASSERT_TRUE(SttPipeline::run(engine, segments, transcripts));
    EXPECT_TRUE(transcripts->is_closed());
    EXPECT_EQ(engine->seen_sizes(), (std::vector<std::size_t>{100, 200, 300, 400}));
    auto chunks = drain(*transcripts);
    ASSERT_EQ(chunks.size(), 2u);
    // The second segment gets id 0 because the first had no text; its duration is 2500 - 2000 =
    // 500.
    EXPECT_EQ(chunks[0], (TranscriptChunk{"one", 0, true, 500}));
    EXPECT_EQ(chunks[1], (TranscriptChunk{"two", 1, true, 0}));
    EXPECT_EQ(to_json(chunks[0]).dump(), R"({"duration_ms":500,"is_final":true,"segment_id":0,"text":"one"})");
}

TEST(SttPipeline, AFailedTranscriptionEndsTheStageWithItsError) {
    auto engine = std::make_shared<ScriptedTranscriber>(std::deque<Result<std::string>>{
        std::string("fine"), std::unexpected(AppError::stt("Recognizer lock poisoned: boom")), std::string("never")});
    auto segments = std::make_shared<SegmentChannel>(16);
    auto transcripts = std::make_shared<TranscriptChannel>(16);
    // The input stays open here, so only the error can end the run.
    for (int i = 0; i < 3; ++i) segments->send(segment(10, 0, 10));

    auto outcome = SttPipeline::run(engine, segments, transcripts);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "STT error: Recognizer lock poisoned: boom");
    // The third answer is not asked for once the second has failed.
    EXPECT_EQ(engine->seen_sizes().size(), 2u);
    EXPECT_TRUE(segments->is_closed());  // the rest of the input is discarded
    // The text sent before the failure can still be read.
    EXPECT_EQ(drain(*transcripts).size(), 1u);
}

TEST(SttPipeline, AClosedOutputEndsTheStageWithSuccess) {
    auto engine = std::make_shared<ScriptedTranscriber>(std::deque<Result<std::string>>{std::string("a")});
    auto segments = std::make_shared<SegmentChannel>(16);
    auto transcripts = std::make_shared<TranscriptChannel>(16);
    transcripts->close();
    segments->send(segment(10, 0, 10));
    segments->send(segment(10, 0, 10));
    EXPECT_TRUE(SttPipeline::run(engine, segments, transcripts));
    // The closed output is noticed when "a" is to be sent, so one segment is transcribed and the
    // second is not.
    EXPECT_EQ(engine->seen_sizes().size(), 1u);
}

TEST(SttPipeline, AStopRequestEndsAWaitingStage) {
    auto engine = std::make_shared<ScriptedTranscriber>(std::deque<Result<std::string>>{});
    auto segments = std::make_shared<SegmentChannel>(16);
    auto transcripts = std::make_shared<TranscriptChannel>(16);
    std::stop_source stop;
    // The input is neither filled nor closed, so the stop request is the one thing that can end
    // this run.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_TRUE(SttPipeline::run(engine, segments, transcripts, stop.get_token()));
    stopper.join();
    EXPECT_TRUE(transcripts->is_closed());
}

TEST(SttPipeline, AStopRequestReleasesAStageWaitingForRoom) {
    auto engine = std::make_shared<ScriptedTranscriber>(
        std::deque<Result<std::string>>{std::string("a"), std::string("b"), std::string("c")});
    auto segments = std::make_shared<SegmentChannel>(16);
    // "a" takes the only place, "b" finds none, and "c" must stay untranscribed.
    auto transcripts = std::make_shared<TranscriptChannel>(1);  // nobody reads it
    for (int i = 0; i < 3; ++i) segments->send(segment(10, 0, 10));
    std::stop_source stop;
    // A plain bool is enough: the stopper writes it and this thread reads it only after the join.
    bool second_transcribed = false;
    std::thread stopper([&] {
        // "b" is transcribed and has no room: the stage waits from then on, however slowly
        // this machine got it there.
        second_transcribed = test::eventually([&] { return engine->seen_sizes().size() >= 2; });
        stop.request_stop();
    });
    // EXPECT rather than ASSERT, since returning before the join would destroy a joinable thread
    // and terminate the program.
    EXPECT_TRUE(SttPipeline::run(engine, segments, transcripts, stop.get_token()));
    stopper.join();
    ASSERT_TRUE(second_transcribed) << "the stage never reached the second segment";
    EXPECT_EQ(engine->seen_sizes().size(), 2u);
    EXPECT_EQ(transcripts->try_recv()->text, "a");
}

}  // namespace
}  // namespace murmo::stt
