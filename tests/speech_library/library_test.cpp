// Loading the bundled speech library: the pinned release loads, anything else is refused
// with a readable reason.

#include "platform/speech_library/library.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace murmo::platform::speech_library {
namespace {

TEST(SpeechLibrary, TheBundledLibraryIsThePinnedRelease) {
    EXPECT_EQ(bundled_library_path().filename(), "libsherpa-onnx-c-api.so");
    EXPECT_EQ(bundled_library_path().parent_path().filename(), "murmo");
    auto api = bundled();
    ASSERT_TRUE(api) << api.error();
    EXPECT_EQ((*api)->version, "1.13.4");
    EXPECT_NE((*api)->create_offline_recognizer, nullptr);
    EXPECT_NE((*api)->vad_clear, nullptr);
    // Loaded once: the same table every time.
    EXPECT_EQ(*bundled(), *api);
}

TEST(SpeechLibrary, LoadFailuresSayWhy) {
    test::TempDir dir;
    auto missing = load_library(dir.path() / "libsherpa-onnx-c-api.so");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot load ")) << missing.error();

    // A real shared library without the entry points.
    auto foreign = load_library("libm.so.6");
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().starts_with("missing symbol SherpaOnnxGetVersionStr")) << foreign.error();
}

}  // namespace
}  // namespace murmo::platform::speech_library
