// The bridge between the pages and the application, through real web views.
#include <gtest/gtest.h>

#include "host_harness.hpp"

namespace murmo::test::gtk_host {
namespace {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& label : static_labels()) ASSERT_TRUE(Host::get().wait_page_ready(label)) << label;
    }
    std::expected<Json, std::string> eval(const std::string& code, const std::string& label = "main") {
        return Host::get().eval(label, code);
    }
};

TEST_F(BridgeTest, CommandResultsAndFailuresReachThePage) {
    struct Case {
        const char* name;
        const char* code;
        Json expected;
    };
    const Case cases[] = {
        {"result of a worker-pool command",
         "return await ipc.invoke('test_echo', {value: {n: 1, text: 'Welt ✓ 世界', list: [true, null]}});",
         {{"n", 1}, {"text", "Welt ✓ 世界"}, {"list", {true, nullptr}}}},
        {"failure text, as a plain string",
         "try { await ipc.invoke('test_fail', {text: '操作失败: demo \"failure\"'}); return 'resolved'; }"
         " catch (e) { return [typeof e, e]; }",
         {"string", "操作失败: demo \"failure\""}},
        {"unknown command",
         "try { await ipc.invoke('no_such_command', {}); return 'resolved'; } catch (e) { return e; }",
         "Command no_such_command not found"},
        {"main-thread command without arguments", "return await ipc.invoke('plugin:app|name');", "murmo"},
        {"version", "return await ipc.invoke('plugin:app|version', {});", "0.1.2"},
        {"identifier", "return await ipc.invoke('plugin:app|identifier', {});", "com.murmo.app"},
        {"argument that cannot be sent",
         "const loop = {}; loop.self = loop;"
         "try { await ipc.invoke('test_echo', {value: loop}); return 'resolved'; } catch (e) { return typeof e; }",
         "string"},
    };
    for (const auto& c : cases) {
        auto result = eval(c.code);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

TEST_F(BridgeTest, CallsInFlightAnswerIndependently) {
    auto result = eval(R"JS(
        const calls = [];
        for (let i = 0; i < 50; i++) calls.push(ipc.invoke('test_echo', {value: i}));
        return await Promise.all(calls);
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ((*result)[i], i);
}

TEST_F(BridgeTest, TrickyEventPayloadArrivesIntactInEveryWindow) {
    const Json payload = {
        {"quotes", "it's \"quoted\" `back` \\ slash"},
        {"script", "</script><script>alert(1)</script>"},
        {"separators", "line\u2028para\u2029end"},
        {"chinese", "语音输入 · 词典"},
        {"emoji", "✓ 🎙"},
        {"control", std::string("nul\x01tab\tnl\n")},
        {"numbers", {0, -1, 1.5, 9007199254740991LL}},
        {"nothing", nullptr},
    };
    for (const auto& label : static_labels()) ASSERT_TRUE(eval("received.length = 0; return true;", label).has_value());
    Host::get().app().emit("test:collect", payload);
    for (const auto& label : static_labels()) {
        // Events and later evals travel in order, so the event is there when this runs.
        auto got = eval("return received;", label);
        ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
        ASSERT_EQ(got->size(), 1u) << label;
        EXPECT_EQ((*got)[0], payload) << label;
    }
}

TEST_F(BridgeTest, EventToOneWindowReachesOnlyThatWindow) {
    for (const auto& label : static_labels()) ASSERT_TRUE(eval("received.length = 0; return true;", label).has_value());
    Host::get().app().emit_to("chat", "test:collect", "only chat");
    for (const auto& label : static_labels()) {
        auto got = eval("return received;", label);
        ASSERT_TRUE(got.has_value()) << label;
        EXPECT_EQ(*got, label == "chat" ? Json::array({"only chat"}) : Json::array()) << label;
    }
}

TEST_F(BridgeTest, UnlistenStopsDeliveryAndOtherListenersStay) {
    auto setup = eval(R"JS(
        window.seen = [];
        window.first = ipc.listen('test:ping', (p) => seen.push('first:' + p));
        window.second = ipc.listen('test:ping', (p) => seen.push('second:' + p));
        ipc.listen('test:ping', () => { throw new Error('a failing listener does not stop the others'); });
        return typeof first === 'number' && first !== second;
    )JS");
    ASSERT_TRUE(setup.has_value()) << setup.error();
    EXPECT_EQ(*setup, true);
    Host::get().app().emit("test:ping", 1);
    ASSERT_TRUE(eval("ipc.unlisten(first); return true;").has_value());
    Host::get().app().emit("test:ping", 2);
    auto seen = eval("return seen;");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, Json::array({"first:1", "second:1", "second:2"}));
}

TEST_F(BridgeTest, PageCannotReplaceTheBridge) {
    auto result = eval(R"JS(
        const before = window.__MURMO_IPC__;
        try { window.__MURMO_IPC__ = {label: 'main', invoke: async () => 'fake'}; } catch (e) {}
        try { before.invoke = async () => 'fake'; } catch (e) {}
        return [window.__MURMO_IPC__ === before, await window.__MURMO_IPC__.invoke('plugin:app|version')];
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, Json::array({true, "0.1.2"}));
}

TEST_F(BridgeTest, EachWindowKnowsItsLabel) {
    for (const auto& label : static_labels()) {
        auto got = eval("return ipc.label;", label);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, label);
    }
}

}  // namespace
}  // namespace murmo::test::gtk_host
