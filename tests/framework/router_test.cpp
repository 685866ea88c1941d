/*
 * Adds small handlers to a headless application's router and calls them by name through the
 * harness, which answers the handler's JSON or an error text. Each test builds its own application
 * and adds its commands before calling them. Together they cover name lookup, managed state, the
 * thread a handler runs on, error texts and the capability check.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/command_context.hpp"
#include "runtime/runtime.hpp"
#include "support/headless_app.hpp"

namespace murmo::framework {
namespace {

// The non-zero default lets the state test recognise that the managed object itself was read.
struct Probe {
    int value = 7;
};

TEST(RouterTest, UnknownNamesAreMatchedExactly) {
    test::HeadlessApp harness;
    harness.app().router().add("app_exit", CommandMode::Main, [](CommandContext&) -> CommandOutcome { return Json(nullptr); });
    // The names differ from the registered one only in case or by a trailing space: lookup neither
    // folds case nor trims.
    for (const std::string name : {"APP_EXIT", "app_exit ", "App_exit"}) {
        auto reply = harness.call(name);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Command " + name + " not found");
    }
    // The exact name succeeds, so the refusals above come from the spelling and not from a failed
    // registration.
    EXPECT_TRUE(harness.call("app_exit"));
}

TEST(RouterTest, StateIsAvailableOnlyOnceManaged) {
    test::HeadlessApp harness;
    // The state is looked up on each call, not when the command is added: the same handler fails
    // before manage() and succeeds after it. The first dereference in (*probe)->value unwraps the
    // result, the second reaches the object.
    harness.app().router().add("probe", CommandMode::Async, [](CommandContext& context) -> CommandOutcome {
        auto probe = context.state<Probe>();
        if (!probe) return std::unexpected(probe.error());
        return Json((*probe)->value);
    });
    auto before = harness.call("probe");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(),
              "state not managed for field `state` on command `probe`. You must call `.manage()` before using this "
              "command");
    harness.app().states().manage(std::make_shared<Probe>());
    EXPECT_EQ(harness.call("probe").value(), Json(7));
}

TEST(RouterTest, MainCommandsRunOnTheCallingThreadAndAsyncOnesOnWorkers) {
    test::HeadlessApp harness;
    auto caller = std::this_thread::get_id();
    // A default-constructed id belongs to no running thread. The handlers write these locals by
    // reference, and they are read only after both calls have answered.
    std::thread::id main_ran_on;
    std::thread::id async_ran_on;
    harness.app().router().add("main_cmd", CommandMode::Main, [&](CommandContext&) -> CommandOutcome {
        main_ran_on = std::this_thread::get_id();
        return Json(nullptr);
    });
    harness.app().router().add("async_cmd", CommandMode::Async, [&](CommandContext&) -> CommandOutcome {
        async_ran_on = std::this_thread::get_id();
        return Json(nullptr);
    });
    ASSERT_TRUE(harness.call("main_cmd"));
    ASSERT_TRUE(harness.call("async_cmd"));
    EXPECT_EQ(main_ran_on, caller);
    EXPECT_NE(async_ran_on, caller);
}

TEST(RouterTest, FailuresTravelAsTheirDisplayText) {
    test::HeadlessApp harness;
    harness.app().router().add("fails", CommandMode::Async, [](CommandContext&) -> CommandOutcome {
        // The caller receives plain text, not an AppError; the "Config error: " prefix comes from
        // the error's kind and is not part of the text given here.
        return std::unexpected(AppError::config("自定义配置下请填写 API 地址和 API Key"));
    });
    EXPECT_EQ(harness.call("fails").error(), "Config error: 自定义配置下请填写 API 地址和 API Key");
}

TEST(RouterTest, FrameworkCommandsPassTheCapabilityCheck) {
    test::HeadlessApp harness;
    auto& router = harness.app().router();
    router.add("plugin:window|show", CommandMode::Main, [](CommandContext&) -> CommandOutcome { return Json(nullptr); });
    // The check answers nothing to allow a call, or a text that becomes the call's error. The same
    // command passes from "main" and is refused from "fallback", so the window label decides.
    router.set_capability_check([](const std::string& label, const std::string& command) -> std::optional<std::string> {
        if (label == "main") return std::nullopt;
        return command + " not allowed";
    });
    EXPECT_TRUE(harness.call("plugin:window|show", Json::object(), "main"));
    EXPECT_EQ(harness.call("plugin:window|show", Json::object(), "fallback").error(), "plugin:window|show not allowed");
}

}  // namespace
}  // namespace murmo::framework
