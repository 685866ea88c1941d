/*
 * Checks how inject_via_keyboard turns a text into typing and Return keys, and how it reports a
 * failing key or a key source that cannot be made. A fake factory writes the successful operations
 * and the source's end into a KeyLog, whose entries are compared in full.
 */
#include <gtest/gtest.h>

#include "injection/keyboard_injector.hpp"
#include "platform/key_events/fake_key_events.hpp"

namespace murmo::injection::keyboard_injector {
namespace {

using platform::key_events::fake_factory;
using platform::key_events::KeyLog;
using Entries = std::vector<std::string>;

// Only the line feed separates lines, and empty pieces are not typed: "a\n" has no second type
// entry, and an empty text still creates and drops a source.
TEST(KeyboardInjectorTest, TypesEachLineWithReturnBetween) {
    struct Case {
        std::string text;
        Entries keys;
    };
    const Case cases[] = {
        {"a\nb", {"type a", "click Return", "type b", "drop"}},
        {"a\n", {"type a", "click Return", "drop"}},
        {"", {"drop"}},
        {"\n\n", {"click Return", "click Return", "drop"}},
        // A carriage return stays part of its line.
        {"中文\r\n😀", {"type 中文\r", "click Return", "type 😀", "drop"}},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<KeyLog>();
        EXPECT_TRUE(inject_via_keyboard(c.text, fake_factory(log)).has_value()) << c.text;
        EXPECT_EQ(log->entries(), c.keys) << c.text;
    }
}

TEST(KeyboardInjectorTest, StopsAtTheFirstFailingKeyWithItsText) {
    struct Case {
        std::size_t failing_operation;
        std::string error;
        Entries keys;
    };
    const Case cases[] = {
        {0, "Injection error: Failed to inject text: no spare key code to type with", {"drop"}},
        {1, "Injection error: Failed to inject newline: no spare key code to type with", {"type a", "drop"}},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<KeyLog>();
        // Operations count from 0: typing "a" is 0 and the Return after it is 1. The failing one
        // is not logged, and "b" is never reached.
        log->fail_at(c.failing_operation, "no spare key code to type with");
        auto typed = inject_via_keyboard("a\nb", fake_factory(log));
        ASSERT_FALSE(typed.has_value());
        EXPECT_EQ(typed.error().to_string(), c.error);
        EXPECT_EQ(log->entries(), c.keys);
    }
    auto log = std::make_shared<KeyLog>();
    auto typed = inject_via_keyboard("a", fake_factory(log, "no X display"));
    EXPECT_EQ(typed.error().to_string(), "Injection error: Failed to create key event source: no X display");
    // Without a source there is nothing to drop, so the log stays empty.
    EXPECT_TRUE(log->entries().empty());
}

}  // namespace
}  // namespace murmo::injection::keyboard_injector
