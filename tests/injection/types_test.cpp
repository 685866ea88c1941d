/*
 * Pins how the outcomes of the clipboard path and the keyboard path merge into one
 * InjectionResult, and how that result is written out for the reply and for the event.
 */
#include <gtest/gtest.h>

#include "framework/json.hpp"
#include "injection/types.hpp"

namespace murmo::injection {
namespace {

TEST(InjectionResultTest, CombinesTheTwoPaths) {
    auto a = AppError::injection("Failed to write to clipboard: busy");
    auto b = AppError::injection("Failed to inject text: no key");
    struct Case {
        VoidResult clipboard;
        VoidResult keyboard;
        InjectionResult expected;
    };
    // A clipboard success decides the result alone. When both paths fail, the method stays
    // Clipboard and the two messages are joined, clipboard first, so neither cause is lost.
    const Case cases[] = {
        {{}, {}, {true, InjectionMethod::Clipboard, std::nullopt}},
        // A keyboard error after a successful paste is discarded.
        {{}, fail(b), {true, InjectionMethod::Clipboard, std::nullopt}},
        {fail(a), {}, {true, InjectionMethod::Keyboard, std::nullopt}},
        {fail(a), fail(b),
         {false, InjectionMethod::Clipboard,
          "clipboard: Injection error: Failed to write to clipboard: busy; keyboard: Injection error: Failed to inject "
          "text: no key"}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_injection_result(c.clipboard, c.keyboard), c.expected);
}

TEST(InjectionResultTest, ReplyKeepsItsOrderAndEventSortsItsKeys) {
    InjectionResult ok{true, InjectionMethod::Keyboard, std::nullopt};
    // Comparing the dumped text makes key order part of the check: success, method, error here,
    // with an absent error written as null, but alphabetical order in the event below.
    EXPECT_EQ(framework::Payload(to_reply(ok)).dump(), R"({"success":true,"method":"keyboard","error":null})");
    InjectionResult failed{false, InjectionMethod::Clipboard, "no_text_input_focused"};
    EXPECT_EQ(framework::Payload(to_event_payload(failed, "中文")).dump(),
              R"({"error":"no_text_input_focused","method":"clipboard","success":false,"text":"中文"})");
}

}  // namespace
}  // namespace murmo::injection
