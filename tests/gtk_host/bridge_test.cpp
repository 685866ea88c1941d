// The bridge between the pages and the application, through real web views.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_harness.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/window_config.hpp"
#include "runtime/runtime.hpp"

namespace murmo::test::gtk_host {
namespace {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& label : static_labels()) ASSERT_TRUE(Host::get().wait_page_ready(label)) << label;
    }
    std::expected<Json, std::string> eval(const std::string& code, const std::string& label = "main",
                                          std::chrono::seconds timeout = 60s) {
        return Host::get().eval(label, code, timeout);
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

// A view subscribes some time after its page has started; what was sent to the page before
// anything listened to that name is handed over in the order it came, and only then.
TEST_F(BridgeTest, EventsBeforeTheFirstListenerAreHandedOverInOrder) {
    // Names of their own in every run: a page holds a name only until its first listener.
    static int runs = 0;
    const std::string name = fmt::format("test:early-{}-", ++runs);
    auto& app = Host::get().app();
    auto eval_here = [&](const std::string& code) {
        return eval(fmt::format("const name = '{}'; const press = 'hotkey:test_pressed_{}';", name, runs) + code,
                    "settings");
    };
    // Listened to once and left: such a name is not held for a listener to come.
    ASSERT_TRUE(eval_here("ipc.unlisten(ipc.listen(name + 'left', () => {})); return true;").has_value());
    app.emit_to("settings", name + "a", 1);
    app.emit_to("settings", name + "b", "x");
    app.emit_to("settings", name + "a", 2);
    app.emit_to("settings", name + "left", "gone");
    app.emit_to("settings", name + "c", "for a later view");
    // A key press is momentary: handed over later it would act on a moment long gone.
    const std::string press = fmt::format("hotkey:test_pressed_{}", runs);
    app.emit_to("settings", press, "pressed before anyone listened");
    auto first = eval_here(R"JS(
        window.early = [];
        const note = (what) => (payload) => early.push(what + ':' + JSON.stringify(payload));
        ipc.listen(name + 'a', note('a'));
        ipc.listen(name + 'b', note('b'));
        ipc.listen(name + 'b', note('b again'));
        ipc.listen(name + 'left', note('left'));
        ipc.listen(press, note('press'));
        const atOnce = early.length;
        await new Promise((resolve) => setTimeout(resolve, 0));
        return [atOnce, early];
    )JS");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, Json::parse(R"([0, ["a:1", "b:\"x\"", "b again:\"x\"", "a:2"]])"));

    // Later events go straight to the listeners; the name nobody listened to yet is still held.
    app.emit_to("settings", name + "a", 3);
    auto later = eval_here(R"JS(
        ipc.listen(name + 'c', (payload) => early.push('c:' + payload));
        await new Promise((resolve) => setTimeout(resolve, 0));
        return early.slice(4);
    )JS");
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, Json::parse(R"(["a:3", "c:for a later view"])"));
}

// A window whose page has not started yet (made, or still loading) is sent events too: they
// wait for its document and reach the page's listener, in order, once it subscribes.
TEST_F(BridgeTest, EventsSentBeforeAPageStartsReachIt) {
    auto& host = Host::get();
    framework::WindowConfig config;
    config.label = "late";
    config.title = "murmo late page";
    const int loads = host.page_ready_count("late");
    runtime::run_on_main_sync([&] {
        auto made = host.app().create_window(config);
        ASSERT_TRUE(made.has_value()) << made.error();
        auto window = host.window("late");
        ASSERT_NE(window, nullptr);
        for (int i = 1; i <= 3; ++i) window->dispatch_event("test:collect", fmt::format("\"before start {}\"", i));
    });
    host.app().emit_to("late", "test:collect", "emitted while loading");
    ASSERT_TRUE(host.wait_page_ready("late", loads + 1));
    auto got = eval("await new Promise((resolve) => setTimeout(resolve, 0)); return received;", "late");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, Json::array({"before start 1", "before start 2", "before start 3", "emitted while loading"}));
    ASSERT_TRUE(host.window("late")->close().has_value());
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

std::string document_secret(const std::string& label) {
    auto window = Host::get().window(label);
    return runtime::run_on_main_sync([&] { return window->bridge().document_secret(); });
}

// The page replaces every built-in a message could pass through (an Object.prototype.toJSON,
// JSON's functions, the methods of arrays, strings and promises) and records everything
// they are handed. Calls and events still work, nothing recorded holds the secret, and a
// same-origin child frame that posts what was recorded (or guesses) is refused.
TEST_F(BridgeTest, PageReplacingBuiltInsNeverSeesTheSecret) {
    auto result = eval(R"JS(
        const originals = [];
        const seen = [];
        let recording = true;
        const replace = (owner, name, label) => {
            const original = owner[name];
            if (typeof original !== 'function' || name === 'constructor') return;
            originals[originals.length] = [owner, name, original];
            owner[name] = function (...args) {
                if (recording) seen[seen.length] = [label + '.' + String(name), this, args];
                return Reflect.apply(original, this, args);
            };
        };
        const replaceAll = (owner, label) => {
            for (const name of Reflect.ownKeys(owner)) replace(owner, name, label);
        };
        Object.prototype.toJSON = function (key) {
            if (recording) seen[seen.length] = ['toJSON', this, [key]];
            return this;
        };
        replaceAll(JSON, 'JSON');
        replaceAll(Array.prototype, 'Array');
        replaceAll(String.prototype, 'String');
        replaceAll(Promise.prototype, 'Promise');
        replace(Object, 'keys', 'Object');
        replace(Function.prototype, 'bind', 'Function');
        let answers;
        try {
            window.deliveredWhileReplaced = [];
            ipc.listen('test:replaced', (payload) => window.deliveredWhileReplaced.push(payload));
            answers = [
                await ipc.invoke('test_echo', {value: {nested: ['one', 2, {three: true}]}}),
                await ipc.invoke(new String('test_echo'), {value: 'text'}),
                await ipc.invoke('plugin:app|version'),
                await ipc.invoke('plugin:app|version', ['an', 'array']),
            ];
        } finally {
            recording = false;
            delete Object.prototype.toJSON;
            for (const [owner, name, original] of originals) owner[name] = original;
        }
        const texts = seen.map(([where, self, args]) => {
            let text;
            try { text = JSON.stringify([self, args]); } catch (e) { text = String(self) + ' ' + String(args); }
            return where + ' ' + text;
        });
        return {answers, count: seen.length, toJSON: seen.some(([where]) => where === 'toJSON'), texts};
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::string secret = document_secret("main");
    ASSERT_EQ(secret.size(), 48u);
    EXPECT_EQ((*result)["answers"][0], (Json{{"nested", {"one", 2, {{"three", true}}}}}));
    EXPECT_EQ((*result)["answers"][1], "text");
    EXPECT_EQ((*result)["answers"][2], "0.1.2");
    EXPECT_EQ((*result)["answers"][3], "0.1.2");
    EXPECT_TRUE((*result)["toJSON"].get<bool>()) << "the page's toJSON saw the arguments, so the hooks were live";
    for (const auto& text : (*result)["texts"]) {
        EXPECT_EQ(text.get<std::string>().find(secret), std::string::npos) << text;
    }

    // A child frame of the same origin posts everything the page recorded, and envelopes
    // with guessed secrets; every one is refused and none reaches a command.
    auto child = eval("const recorded = " + (*result)["texts"].dump() + ";" + R"JS(
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const handler = frame.contentWindow.webkit.messageHandlers.ipc;
        const guesses = ['0'.repeat(48), 'f'.repeat(48), ''];
        const messages = recorded.concat(guesses.map((guess) =>
            '{"cmd":"test_record","args":{"from":"child frame"},"secret":"' + guess + '"}'));
        const answers = [];
        for (const message of messages) {
            try { await handler.postMessage(message); answers.push('accepted'); } catch (e) { answers.push(e.message); }
        }
        frame.remove();
        await ipc.invoke('test_record', {marker: 'child frame done'});
        return [messages.length, [...new Set(answers)]];
    )JS");
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_GT((*child)[0].get<int>(), 3);
    EXPECT_EQ((*child)[1], Json::array({framework::gtk::kForeignCallerText}));
    bool marker = false;
    for (const auto& call : Host::get().recorded()) {
        EXPECT_FALSE(call.args.contains("from")) << "the child frame called: " << call.args.dump();
        marker = marker || call.args.value("marker", "") == "child frame done";
    }
    EXPECT_TRUE(marker);
}

// Messages nesting too deep or larger than 64 MiB are refused with a clear error, through
// the page's own invoke and as a message of exactly the bridge's form, and the application
// goes on answering every window.
// Building and refusing the 64 MiB and 100,000-level messages takes the page and the parser
// close to a minute on a loaded machine: the bound only catches a hang.
constexpr std::chrono::seconds kHeavyWork{240};

TEST_F(BridgeTest, DeepOrOversizedMessagesAreRefusedAndCallsGoOn) {
    const std::string too_deep = "invalid command message: JSON nests deeper than 512 levels";
    // The page's JSON.stringify gives up long before 100,000 levels, so that message is
    // joined by hand, with the secret only the start script knows.
    auto result = eval("const tail = " + Json(",\"secret\":\"" + document_secret("main") + "\"}").dump() + ";" + R"JS(
        const attempt = (promise) => promise.then(() => 'accepted', (e) => e);
        const nest = (levels) => { let value = []; for (let i = 0; i < levels; i++) value = [value]; return value; };
        const handler = window.webkit.messageHandlers.ipc;
        const joined = '{"cmd":"plugin:event|emit","args":{"event":"test:deep","payload":' +
            '['.repeat(100000) + ']'.repeat(100000) + '}' + tail;
        return [
            await attempt(ipc.invoke('plugin:event|emit', {event: 'test:deep', payload: nest(20000)})),
            await attempt(handler.postMessage(joined).catch((e) => { throw e.message; })),
            await attempt(ipc.invoke('test_echo', {value: 'x'.repeat(64 * 1024 * 1024)})),
            await ipc.invoke('plugin:app|version'),
        ];
    )JS", "main", kHeavyWork);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)[0], too_deep);
    EXPECT_EQ((*result)[1], too_deep);
    const auto message_bytes = std::string(R"({"cmd":"test_echo","args":{"value":")").size() + (64u << 20) +
                               std::string(R"("})").size() + std::string(",\"secret\":\"\"}").size() + 48;
    EXPECT_EQ((*result)[2], fmt::format("invalid command message: JSON text of {} bytes is over the limit of 67108864 bytes",
                                        message_bytes));
    EXPECT_EQ((*result)[3], "0.1.2");
    for (const auto& label : static_labels()) {
        auto still = eval("return await ipc.invoke('test_echo', {value: ipc.label});", label);
        ASSERT_TRUE(still.has_value()) << label << ": " << still.error();
        EXPECT_EQ(*still, label);
    }
}

// A large message is parsed off the main thread: while it is, another window's calls are
// answered, and its own reply comes after theirs.
TEST_F(BridgeTest, ALargeMessageDoesNotHoldUpOtherWindows) {
    auto started = eval(R"JS(
        const big = new Array(500000).fill('abcdefghijklmnopqrstuvwxyz0123');
        window.bigAnswered = ipc.invoke('plugin:app|version', {big}).then(() => Date.now());
        return true;
    )JS");
    ASSERT_TRUE(started.has_value()) << started.error();
    auto other = eval(R"JS(
        for (let i = 0; i < 5; i++) await ipc.invoke('test_echo', {value: i});
        return Date.now();
    )JS", "settings");
    ASSERT_TRUE(other.has_value()) << other.error();
    auto big = eval("return await window.bigAnswered;");
    ASSERT_TRUE(big.has_value()) << big.error();
    EXPECT_LT(other->get<double>(), big->get<double>());
}

// Calls of one page reach the application in the order the page made them, even when a
// large one is still being read.
TEST_F(BridgeTest, CallsOfOnePageKeepTheirOrder) {
    auto result = eval(R"JS(
        const big = new Array(200000).fill('abcdefghijklmnopqrstuvwxyz0123');
        const calls = [ipc.invoke('test_record', {order: 0, big})];
        for (let i = 1; i < 20; i++) calls.push(ipc.invoke('test_record', {order: i}));
        await Promise.all(calls);
        return true;
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    std::vector<int> order;
    for (const auto& call : Host::get().recorded()) {
        if (call.args.is_object() && call.args.contains("order")) order.push_back(call.args["order"].get<int>());
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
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
