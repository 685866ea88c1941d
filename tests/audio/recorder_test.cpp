// The debug recording's file: exact bytes, sample conversion, switches and failures.

#include "audio/recorder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "support/test_env.hpp"

namespace murmo::audio {
namespace {

// Reads four bytes as a little-endian number, starting from the highest: 00 77 01 00 gives
// 0x00017700, which is 96000. The cast to an unsigned byte matters because char may be signed, and
// a byte such as 0x80 would then fill the upper bits with ones.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// The low byte comes first here too, and the final cast restores the sign: 01 E0 is 0xE001, which
// reads as -8191.
std::int16_t i16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                     (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

TEST(AudioRecorder, SamplesAreClampedScaledAndTruncated) {
    // The scale is 32767 on both sides, so -32768 does not occur. 0.5 gives 16383.5 and is cut to
    // 16383, and -0.25 gives -8191.75 and is cut to -8191; rounding would yield 16384 and -8192.
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16383}, {-0.25f, -8191}, {1.0f, 32767},
        {-1.0f, -32767}, {0.0f, 0}, {0.00003f, 0}, {-0.00004f, -1},
    };
    for (const auto& [sample, expected] : cases) EXPECT_EQ(to_pcm16(sample), expected) << sample;
}

TEST(AudioRecorder, ThreeSecondsMakeTheExactFile) {
    test::TempDir dir;
    auto recorder = AudioRecorder::create(dir.path() / "rec", "id-1");
    ASSERT_TRUE(recorder) << recorder.error().to_string();
    // 300 chunks of 160 samples, like 10 ms buffers at 16 kHz.
    for (int i = 0; i < 300; ++i) {
        std::vector<float> samples(160);
        for (int j = 0; j < 160; ++j) samples[j] = (j % 2 == 0) ? 0.5f : -0.25f;
        ASSERT_TRUE(recorder->write_chunk(AudioChunk{samples, 0, 16000}));
    }
    // A chunk without samples is accepted and adds nothing to the sizes checked below.
    ASSERT_TRUE(recorder->write_chunk(AudioChunk{{}, 0, 16000}));
    // finalize is called on an rvalue, so the recorder is used up and must not be written to
    // afterwards.
    auto path = std::move(*recorder).finalize();
    ASSERT_TRUE(path) << path.error().to_string();

    auto bytes = test::read_file(*path);
    // 300 chunks of 160 samples at two bytes each are 96000 bytes, after a header of 44.
    ASSERT_EQ(bytes.size(), 44u + 96000u);
    // The explicit lengths are needed because these pieces contain zero bytes, at which a plain C
    // string would end.
    const std::string expected_header = std::string("RIFF") + std::string("\x24\x77\x01\x00", 4) + "WAVEfmt " +
                                        std::string("\x10\x00\x00\x00\x01\x00\x01\x00", 8) +
                                        std::string("\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00", 12) + "data" +
                                        std::string("\x00\x77\x01\x00", 4);
    EXPECT_EQ(bytes.substr(0, 44), expected_header);
    // This size field leaves out the first eight bytes of the file: 96044 - 8 = 96036.
    EXPECT_EQ(u32_at(bytes, 4), 96036u);
    EXPECT_EQ(u32_at(bytes, 40), 96000u);
    EXPECT_EQ(i16_at(bytes, 44), 16383);
    EXPECT_EQ(i16_at(bytes, 46), -8191);
    EXPECT_EQ(i16_at(bytes, bytes.size() - 2), -8191);
}

TEST(AudioRecorder, FileNameFolderAndPermissions) {
    test::TempDir dir;
    auto folder = dir.path() / "deep" / "recordings";
    auto first = AudioRecorder::create(folder, "aaaa");
    auto second = AudioRecorder::create(folder, "bbbb");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    const auto name = first->path().filename().string();
    EXPECT_TRUE(name.starts_with("aaaa_")) << name;
    EXPECT_TRUE(name.ends_with(".wav")) << name;
    // The seconds stand between "aaaa_" (5 characters) and ".wav" (4), hence the 9 taken off: a
    // 19-character name leaves 10 digits.
    const auto secs = std::stoull(name.substr(5, name.size() - 9));
    EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(std::time(nullptr)), 5.0);

    // Voice recordings are private: only the user may enter the folder or read the files.
    struct stat info {};
    // The mask drops the file-type bits that st_mode also carries.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An empty recording is a valid, empty WAV file.
    auto path = std::move(*first).finalize();
    ASSERT_TRUE(path);
    auto bytes = test::read_file(*path);
    ASSERT_EQ(bytes.size(), 44u);
    // Without samples the size field is 44 - 8 = 36.
    EXPECT_EQ(u32_at(bytes, 4), 36u);
    EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST(AudioRecorder, AFolderBelowARegularFileCannotBeCreated) {
    test::TempDir dir;
    test::write_file(dir.path() / "plain", "x");
    auto recorder = AudioRecorder::create(dir.path() / "plain" / "recordings", "id");
    ASSERT_FALSE(recorder);
    // The text carries the system's own message, and the number is Linux's code for it.
    EXPECT_EQ(recorder.error().to_string(), "Audio error: create recordings dir: Not a directory (os error 20)");
}

TEST(AudioRecorder, ASymbolicLinkInPlaceOfTheFolderIsRefused) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "recordings");
    auto recorder = AudioRecorder::create(dir.path() / "recordings", "id");
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error().to_string(),
              "Audio error: create recordings dir: Too many levels of symbolic links (os error 40)");
    // Refusing is not enough: nothing may have been created behind the link either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

TEST(AudioRecorder, ADroppedRecorderStillLeavesAValidHeader) {
    test::TempDir dir;
    std::filesystem::path path;
    {
        auto recorder = AudioRecorder::create(dir.path(), "dropped");
        ASSERT_TRUE(recorder);
        // Copied now, because the recorder is gone by the time the file is read.
        path = recorder->path();
        ASSERT_TRUE(recorder->write_chunk(AudioChunk{std::vector<float>(10, 0.5f), 0, 16000}));
    }
    auto bytes = test::read_file(path);
    // Ten samples of two bytes after the 44-byte header. The recorder went out of scope without
    // finalize, so its destruction alone has to bring both size fields up to date.
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(u32_at(bytes, 40), 20u);
    EXPECT_EQ(u32_at(bytes, 4), 56u);
}

// While it lives, no file this process writes may grow past `bytes`: the write that would
// pass the limit fails (EFBIG) instead of raising SIGXFSZ, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Set before the limit, because the default action of SIGXFSZ would end the test process.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process
        // may raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undone in reverse order: the signal gets its old handler back only after the limit is
    // lifted.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // A test has to check this first; without the limit no write would fail and the test would
    // prove nothing.
    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = SIG_DFL;
    bool applied_ = false;
};

TEST(DebugRecording, AfterAWriteFailureTheHeaderCountsOnlyWhatReachedTheFile) {
    // The limit falls inside the third 8 KiB block, once on a sample's edge and once
    // through the middle of one.
    for (const std::uintmax_t limit : {44u + 20000u, 44u + 20001u}) {
        SCOPED_TRACE(limit);
        test::TempDir dir;
        test::ScopedEnv on(kRecordAudioVariable, "1");
        test::ScopedEnv folder(kRecordDirVariable, dir.path().string());
        auto recorder = start_debug_recording();
        ASSERT_TRUE(recorder.has_value());
        const auto path = recorder->path();
        {
            FileSizeLimit capped(limit);
            ASSERT_TRUE(capped.applied());
            // Each chunk is 8000 bytes, so five make 40000, well past either limit. The loop ends
            // early once the recorder has been discarded.
            for (int i = 0; i < 5 && recorder; ++i) {
                record_chunk(recorder, AudioChunk{std::vector<float>(4000, 0.5f), 0, 16000});
            }
            // The failed write discarded the recorder, which brought its header up to date.
            EXPECT_FALSE(recorder.has_value());
        }
        // Read after the inner block, when the limit no longer applies.
        auto bytes = test::read_file(path);
        // The file is filled up to the limit itself, so in the second round it ends with half a
        // sample that the header does not count.
        ASSERT_EQ(bytes.size(), limit);
        EXPECT_EQ(u32_at(bytes, 40), 20000u) << "only whole samples that are in the file";
        EXPECT_EQ(u32_at(bytes, 4), 20036u);
        // The last whole sample starts at data byte 19998 and holds 0.5 as 16383.
        EXPECT_EQ(i16_at(bytes, 44 + 19998), 16383);
    }
}

TEST(DebugRecording, OnlyTheExactValueOneSwitchesItOn) {
    // The value is compared as text, with no trimming and no reading as a number, so "01" and "1 "
    // stay off. nullopt stands for an unset variable.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [value, on] : cases) {
        test::ScopedEnv env(kRecordAudioVariable, value);
        EXPECT_EQ(recording_enabled_from_env(), on) << value.value_or("(unset)");
    }
}

TEST(DebugRecording, TheCaptureThreadsSideWritesIntoTheChosenFolder) {
    test::TempDir dir;
    test::ScopedEnv on(kRecordAudioVariable, "1");
    test::ScopedEnv folder(kRecordDirVariable, (dir.path() / "out").string());
    EXPECT_EQ(recordings_dir_from_env(), dir.path() / "out");
    auto recorder = start_debug_recording();
    ASSERT_TRUE(recorder.has_value());
    record_chunk(recorder, AudioChunk{std::vector<float>(16000, 0.1f), 0, 16000});
    finish_debug_recording(recorder);
    // Finishing empties the optional, so the recorder cannot be used again by mistake.
    EXPECT_FALSE(recorder.has_value());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // 16000 samples of two bytes, plus the 44-byte header.
    EXPECT_EQ(std::filesystem::file_size(files[0]), 44u + 32000u);

    // A folder that can't be made: no recording, and nothing else happens.
    test::write_file(dir.path() / "file", "x");
    // A folder cannot be made below a regular file, so the start fails and the caller simply gets
    // an empty optional.
    test::ScopedEnv bad(kRecordDirVariable, (dir.path() / "file" / "sub").string());
    EXPECT_FALSE(start_debug_recording().has_value());

    test::ScopedEnv unset(kRecordDirVariable, std::nullopt);
    EXPECT_EQ(recordings_dir_from_env().filename(), "murmo_recordings");
    // These two bytes are not valid UTF-8, so the value is passed over in favour of the default
    // folder, just as if the variable were unset.
    test::ScopedEnv not_text(kRecordDirVariable, std::string("/tmp/\xff\xfe"));
    EXPECT_EQ(recordings_dir_from_env().filename(), "murmo_recordings");
    // Valid UTF-8 outside ASCII is taken as it stands. The literal is split before the "c" because
    // that letter is a hex digit and would otherwise become part of the escape.
    test::ScopedEnv accented(kRecordDirVariable, std::string("/tmp/r\xC3\xA9" "c"));
    EXPECT_EQ(recordings_dir_from_env(), "/tmp/r\xC3\xA9" "c");
}

TEST(DebugRecording, RecordingIdsAreVersion4Uuids) {
    auto a = new_recording_id();
    auto b = new_recording_id();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // In the 36-character form, position 14 holds the version digit.
    EXPECT_EQ(a[14], '4');
    // Position 19 holds the variant, whose top two bits are 10, which leaves the digits 8, 9, a
    // and b.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f')) << a;
}

}  // namespace
}  // namespace murmo::audio
