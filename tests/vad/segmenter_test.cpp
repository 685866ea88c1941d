// The segmenter's rules with a scripted speech test: pre-roll, silence timer, closing and
// the end of input.

#include "vad/segmenter.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace murmo::vad {
namespace {

// Replaces the engine with a list of answers, one taken per call. The audio and the sample rate
// are ignored, so the segmenter's decisions depend only on the script, the timestamps and the
// chunk sizes.
class ScriptedSpeech final : public IsSpeech {
public:
    explicit ScriptedSpeech(std::deque<Result<bool>> answers) : answers_(std::move(answers)) {}
    Result<bool> is_speech(std::span<const float>, std::uint32_t) override {
        // Once the script is used up, further chunks count as speech.
        if (answers_.empty()) return true;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

private:
    std::deque<Result<bool>> answers_;
};

// The speech flag is the answer to script for this chunk. It is not passed on with the audio;
// run_case turns the flags into the script.
struct Chunk {
    bool speech;
    std::size_t samples;
    std::uint64_t timestamp_ms;
};

// The end is the timestamp of the last chunk inside the segment, not that time plus the chunk's
// length.
struct ExpectedSegment {
    std::size_t samples;
    std::uint64_t start_ms;
    std::uint64_t end_ms;
};

struct Case {
    const char* name;
    std::uint32_t min_silence_ms;
    std::vector<Chunk> chunks;
    std::vector<ExpectedSegment> segments;
};

struct Run {
    VoidResult outcome;
    std::vector<SpeechSegment> segments;
};

// Queues all chunks, closes the input and runs the segmenter on the calling thread, so no timing
// is involved. The chunks' speech flags are not read here; the caller supplies the answers
// separately, which lets a test script an error.
Run run_segmenter(std::uint32_t min_silence_ms, const std::vector<Chunk>& chunks, std::deque<Result<bool>> answers) {
    // One slot more than the chunks, so no send has to wait although nothing is reading yet, and
    // an empty list still gives a capacity of 1.
    auto input = std::make_shared<ChunkChannel>(chunks.size() + 1);
    // Segments are collected only after the run, so there must be room for all that a test
    // produces.
    auto output = std::make_shared<SegmentChannel>(64);
    float value = 0.0f;
    for (const auto& chunk : chunks) {
        std::vector<float> samples(chunk.samples);
        // The count goes on from chunk to chunk, so a lost or swapped sample shows up as a gap in
        // the numbers.
        for (auto& s : samples) s = (value += 1.0f);  // numbered, to check order
        input->send(audio::AudioChunk{std::move(samples), chunk.timestamp_ms, 16000});
    }
    // Closing before the run lets the segmenter take what is queued and then see the end of input
    // instead of waiting for more.
    input->close();
    VadSegmenter segmenter(std::make_unique<ScriptedSpeech>(std::move(answers)), min_silence_ms, input, output);
    Run run{segmenter.run(), {}};
    EXPECT_TRUE(output->is_closed());
    while (auto segment = output->try_recv()) run.segments.push_back(std::move(*segment));
    return run;
}

Run run_case(const Case& c) {
    std::deque<Result<bool>> answers;
    for (const auto& chunk : c.chunks) answers.push_back(chunk.speech);
    return run_segmenter(c.min_silence_ms, c.chunks, std::move(answers));
}

// Silence is measured between chunk timestamps, from the first non-speech chunk. With a minimum of
// 800 and a start at 1400, a chunk at 2199 gives 799 and keeps the segment open, while 2200 gives
// 800 and closes it. In the timer case, speech at 1800 restarts the count: 2600 is reached 750
// after 1850, so only the end of input sends the segment.
TEST(VadSegmenter, CutsSegmentsByItsOwnRules) {
    // A start with pre-roll is earlier than the first speech chunk. In the first case the last
    // chunk before speech is stamped 1100 and 3200 samples last 200 ms at 16 kHz, giving 900. In
    // the overflow case, 4800 samples last 300 ms, so 5250 becomes 4950, and 4800 plus 100 speech
    // samples make 4900.
    const std::vector<Case> cases = {
        {"pre-roll of two chunks, open segment sent at the end of input",
         800,
         {{false, 1600, 1000}, {false, 1600, 1100}, {true, 1600, 1200}, {true, 1600, 1300}, {false, 1600, 1400}},
         {{8000, 900, 1400}}},
        {"silence under the minimum keeps the segment open",
         800,
         {{true, 1600, 1000}, {false, 1600, 1400}, {false, 1600, 2199}, {true, 1600, 2300}},
         {{6400, 1000, 2300}}},
        {"silence of the minimum closes it, with the closing chunk inside",
         800,
         {{true, 1600, 1000}, {false, 1600, 1400}, {false, 1600, 2200}, {false, 1600, 2300}},
         {{4800, 1000, 2200}}},
        {"speech clears a running silence timer",
         800,
         {{true, 160, 1000}, {false, 160, 1100}, {true, 160, 1800}, {false, 160, 1850}, {false, 160, 2600}},
         {{800, 1000, 2600}}},
        {"min_silence_ms 0 closes on the first non-speech chunk",
         0,
         {{true, 100, 10}, {false, 100, 20}, {true, 100, 30}, {false, 100, 40}},
         {{200, 10, 20}, {200, 30, 40}}},
        {"pre-roll overflow keeps the newest 4800 samples",
         800,
         {{false, 4000, 5000}, {false, 4000, 5250}, {true, 100, 5300}},
         {{4900, 4950, 5300}}},
        {"pre-roll longer than the clock saturates at 0",
         800,
         {{false, 1600, 0}, {true, 10, 0}},
         {{1610, 0, 0}}},
        {"end of input without an open segment sends nothing",
         800,
         {{false, 1600, 1000}, {false, 1600, 1100}},
         {}},
        {"an always-speech engine gives one segment over the whole recording",
         800,
         {{true, 1600, 1000}, {true, 1600, 1100}, {true, 1600, 1200}, {true, 7, 1250}},
         {{4807, 1000, 1250}}},
        {"a segment opened on empty audio with no pre-roll is never sent",
         800,
         {{true, 0, 1000}},
         {}},
    };
    for (const auto& c : cases) {
        auto run = run_case(c);
        ASSERT_TRUE(run.outcome) << c.name;
        // Must be fatal, because the loop below uses the expected count to index the actual
        // segments.
        ASSERT_EQ(run.segments.size(), c.segments.size()) << c.name;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(run.segments[i].samples.size(), c.segments[i].samples) << c.name << " #" << i;
            EXPECT_EQ(run.segments[i].start_ms, c.segments[i].start_ms) << c.name << " #" << i;
            EXPECT_EQ(run.segments[i].end_ms, c.segments[i].end_ms) << c.name << " #" << i;
            EXPECT_EQ(run.segments[i].sample_rate, 16000u) << c.name;
        }
    }
}

TEST(VadSegmenter, PreRollKeepsTheNewestSamplesInOrder) {
    // The flags inside the chunks have no effect in this call; the list after them is the script.
    auto run = run_segmenter(800, {{false, 4000, 5000}, {false, 4000, 5250}, {true, 100, 5300}},
                             {false, false, true});
    ASSERT_EQ(run.segments.size(), 1u);
    const auto& samples = run.segments[0].samples;
    // Samples are numbered 1..8100; the pre-roll holds 3201..8000, then the speech chunk.
    EXPECT_EQ(samples.front(), 3201.0f);
    // The last pre-roll sample and the first speech sample are neighbours at 4799 and 4800, so
    // nothing is lost or repeated at the join.
    EXPECT_EQ(samples[4799], 8000.0f);
    EXPECT_EQ(samples[4800], 8001.0f);
    EXPECT_EQ(samples.back(), 8100.0f);
}

// The first chunk opens a segment, and the error on the second ends the run before the third is
// judged. The 100 samples already gathered are dropped and not sent, unlike at a normal end of
// input.
TEST(VadSegmenter, AnEngineErrorEndsTheTaskAndDiscardsOpenSpeech) {
    auto run = run_segmenter(800, {{true, 100, 1}, {true, 100, 2}, {true, 100, 3}},
                             {true, std::unexpected(AppError::vad("Sample rate mismatch: engine configured for 16000 "
                                                                  "Hz but received 8000 Hz")),
                              true});
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().to_string(),
              "VAD error: Sample rate mismatch: engine configured for 16000 Hz but received 8000 Hz");
    EXPECT_TRUE(run.segments.empty());
}

TEST(VadSegmenter, AClosedOutputEndsTheTaskWithSuccess) {
    auto input = std::make_shared<ChunkChannel>(8);
    auto output = std::make_shared<SegmentChannel>(1);
    // Closed before the run, as if the receiver had already gone.
    output->close();
    input->send(audio::AudioChunk{std::vector<float>(10, 0.1f), 1, 16000});
    input->send(audio::AudioChunk{std::vector<float>(10, 0.1f), 2, 16000});
    // With a minimum of 0, the second chunk closes the segment at once and makes the segmenter
    // send to the closed channel.
    VadSegmenter segmenter(std::make_unique<ScriptedSpeech>(std::deque<Result<bool>>{true, false}), 0, input, output);
    // The test leaves the input open, so the run can return only because the send failed, and that
    // counts as a normal end.
    EXPECT_TRUE(segmenter.run());
    EXPECT_TRUE(input->is_closed());  // the capture side sees the segmenter gone
}

}  // namespace
}  // namespace murmo::vad
