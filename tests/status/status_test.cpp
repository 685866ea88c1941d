/*
 * Fixes the JSON that build_status and to_json give for its two flags, the first driving the
 * microphone check and the second the accessibility check. In these cases a failed check gains a
 * settingsPanel key and makes ready false.
 */
#include <gtest/gtest.h>

#include "status/status.hpp"

namespace murmo::status {
namespace {

TEST(StatusTest, CompactFormOfEachCombination) {
    EXPECT_EQ(to_json(build_status(true, false)).dump(),
              R"({"checks":[{"id":"microphone","label":"麦克风","ok":true},{"id":"accessibility","label":"辅助功能","ok":false,"settingsPanel":"accessibility"}],"ready":false})");
    EXPECT_EQ(to_json(build_status(true, true)).dump(),
              R"({"checks":[{"id":"microphone","label":"麦克风","ok":true},{"id":"accessibility","label":"辅助功能","ok":true}],"ready":true})");
    auto missing_microphone = to_json(build_status(false, true));
    EXPECT_EQ(missing_microphone["checks"][0]["settingsPanel"], "microphone");
    EXPECT_EQ(missing_microphone["ready"], false);
}

}  // namespace
}  // namespace murmo::status
