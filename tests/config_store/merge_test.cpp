/*
 * Runs merge_json on a copy of each base, which it changes in place, and compares the result with
 * the expected value. Objects merge by key; a patch that is not an object leaves the base alone.
 */
#include <gtest/gtest.h>

#include "config/commands/commands.hpp"

namespace murmo::config::commands {
namespace {

TEST(MergeJsonTest, MergesObjectsAndReplacesEverythingElse) {
    struct Case {
        Json base;
        Json patch;
        Json expected;
    };
    // In the first row the patch names only y, so x stays 1 while y goes from 2 to 3.
    const Case cases[] = {
        {{{"a", {{"x", 1}, {"y", 2}}}}, {{"a", {{"y", 3}}}}, {{"a", {{"x", 1}, {"y", 3}}}}},
        {{{"a", {1, 2}}}, {{"a", {3}}}, {{"a", {3}}}},
        {{{"a", 1}}, {{"a", {{"b", 2}}}}, {{"a", {{"b", 2}}}}},
        {{{"a", 1}}, {{"a", nullptr}}, {{"a", nullptr}}},
        {{{"a", 1}}, {{"new", true}}, {{"a", 1}, {"new", true}}},
        {{{"a", 1}}, Json(5), {{"a", 1}}},
        {{{"a", 1}}, Json::array(), {{"a", 1}}},
        {Json(3), {{"a", 1}}, Json(3)},
    };
    for (const auto& c : cases) {
        Json base = c.base;
        merge_json(base, c.patch);
        EXPECT_EQ(base, c.expected) << c.patch;
    }
}

}  // namespace
}  // namespace murmo::config::commands
