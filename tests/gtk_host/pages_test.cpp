// The pages come from the embedded files, and only the application's own pages may call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <regex>
#include <thread>

#include "framework/gtk/assets.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/navigation_policy.hpp"
#include "host_harness.hpp"
#include "runtime/runtime.hpp"
#include "support/local_http_server.hpp"

namespace murmo::test::gtk_host {
namespace {

using framework::gtk::kForeignCallerText;

// These tests drive live web views and check what their pages may load, call, open or send. Most
// run a script in a window through this helper, which passes it to the shared host, and then
// compare the returned JSON with what the host noted on its side: recorded calls, opened addresses
// and counts of page loads. The host is one object for all the tests, so they take a count before
// acting and compare it afterwards. Two small loopback servers stand in for foreign origins, and a
// few tests call the asset and navigation functions directly, with no page at all.
std::expected<Json, std::string> eval(const std::string& code, const std::string& label = "main") {
    return Host::get().eval(label, code);
}

// One script gathers all the answers and the checks follow in C++. A missing path still resolves
// the fetch, with status 404, so it is read like the others. The path with dots is reduced to
// /etc/passwd by URL parsing before the request leaves the page, and it fails because no such file
// is embedded.
TEST(Pages, ServedFromTheEmbeddedFiles) {
    auto result = eval(R"JS(
        const get = async (path) => {
            const response = await fetch(path);
            return [response.status, response.headers.get('content-type'), (await response.text()).length];
        };
        return {
            origin: location.origin,
            secure: isSecureContext,
            root: await get('/'),
            page: await get('/index.html'),
            script: await get('/assets/agent.js'),
            missing: await get('/assets/index-00000000.js'),
            outside: await get('/../../etc/passwd'),
            greeting,
        };
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    auto& r = *result;
    EXPECT_EQ(r["origin"], "app://localhost");
    EXPECT_EQ(r["secure"], true);
    EXPECT_EQ(r["root"][0], 200);
    EXPECT_EQ(r["page"][0], 200);
    EXPECT_EQ(r["page"][1], "text/html; charset=utf-8");
    // "/" must give the same page as "/index.html"; the lengths of the two texts stand for the
    // texts themselves.
    EXPECT_EQ(r["root"][2], r["page"][2]);
    EXPECT_EQ(r["script"][0], 200);
    EXPECT_EQ(r["script"][1], "text/javascript; charset=utf-8");
    EXPECT_EQ(r["missing"][0], 404);
    EXPECT_EQ(r["outside"][0], 404);
    EXPECT_EQ(r["greeting"], "你好，世界") << "scripts are read as UTF-8";
}

// Checks the lookup on a hand-made table, away from the program's real files. Both "/" and the
// empty path lead to /index.html; any other path must match an entry exactly, letter case
// included.
TEST(Pages, AssetLookup) {
    static const unsigned char bytes[] = "abc";
    // Both entries share the same bytes but differ in size, 3 against 1, so the size alone tells
    // which entry a lookup returned.
    const framework::gtk::AssetFile files[] = {{"/index.html", bytes, 3, "text/html", ""},
                                               {"/assets/a.js", bytes, 1, "text/javascript", ""}};
    framework::gtk::AssetTable table(files);
    EXPECT_EQ(framework::gtk::find_asset(table, "/")->path, std::string("/index.html"));
    EXPECT_EQ(framework::gtk::find_asset(table, "")->path, std::string("/index.html"));
    EXPECT_EQ(framework::gtk::find_asset(table, "/assets/a.js")->size, 1u);
    EXPECT_FALSE(framework::gtk::find_asset(table, "/assets/b.js"));
    EXPECT_FALSE(framework::gtk::find_asset(table, "/ASSETS/a.js"));
}

// The verdict depends on the address and on whether a link was clicked. The application's own
// origin is allowed without a click, a web address goes to the browser only after one, and the
// other schemes listed are refused even when clicked.
TEST(Pages, NavigationVerdicts) {
    using framework::gtk::NavigationVerdict;
    using framework::gtk::judge_navigation;
    struct Case {
        const char* uri;
        bool clicked_link;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        {"app://localhost/index.html", false, NavigationVerdict::Allow},
        {"app://localhost/", false, NavigationVerdict::Allow},
        {"app://localhost.evil/index.html", false, NavigationVerdict::Refuse},
        {"app://other/index.html", false, NavigationVerdict::Refuse},
        {"https://example.com/", true, NavigationVerdict::OpenInBrowser},
        {"http://example.com/", true, NavigationVerdict::OpenInBrowser},
        {"https://example.com/", false, NavigationVerdict::Refuse},
        {"about:srcdoc", true, NavigationVerdict::Refuse},
        {"about:blank", false, NavigationVerdict::Refuse},
        {"data:text/html,hi", true, NavigationVerdict::Refuse},
        {"file:///etc/passwd", true, NavigationVerdict::Refuse},
        {"javascript:alert(1)", true, NavigationVerdict::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.clicked_link), c.verdict) << c.uri;
}

// Posts straight to the message handler, going round the page's ipc object, which is how a script
// without the secret would have to call. The five messages cover an object and a JSON text, each
// with no secret and with a wrong one of 48 characters, and a text that is not JSON.
TEST(Pages, CallsWithoutTheDocumentSecretAreRefused) {
    auto result = eval(R"JS(
        const handler = window.webkit.messageHandlers.ipc;
        const attempt = async (message) => {
            try { await handler.postMessage(message); return 'accepted'; } catch (e) { return e.message; }
        };
        return [
            await attempt({cmd: 'test_record', args: {from: 'no secret'}}),
            await attempt({cmd: 'test_record', args: {from: 'wrong secret'}, secret: 'f'.repeat(48)}),
            await attempt('test_record'),
            await attempt('{"cmd":"test_record","args":{"from":"text, wrong secret"},"secret":"' + 'f'.repeat(48) + '"}'),
            await attempt('{"cmd":"test_record","args":{"from":"text, no secret"}}'),
        ];
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    // Each attempt yields the error's message, or 'accepted' if the call went through, so one
    // comparison covers all five. The refusal reads the same whatever was wrong with the message.
    EXPECT_EQ(*result, Json::array({kForeignCallerText, kForeignCallerText, kForeignCallerText, kForeignCallerText,
                                    kForeignCallerText}));
    // The reply alone does not prove that the command stayed unrun. The attempts carry a "from"
    // argument, so finding one among the recorded calls would mean that a refused message was
    // still carried out.
    for (const auto& call : Host::get().recorded()) EXPECT_FALSE(call.args.contains("from")) << call.args.dump();
}

// Three ways for a frame to reach the application: its own message handler, the parent's ipc
// object and the top window's handler. Each has its own try block, so that an exception in one
// does not keep the next from being tried.
constexpr const char* kFrameAttempts = R"HTML(<script>
    try { window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'test_record', args: {from: 'frame-direct'}})); } catch (e) {}
    try { parent.__MURMO_IPC__.invoke('test_record', {from: 'frame-parent'}); } catch (e) {}
    try { top.window.webkit.messageHandlers.ipc.postMessage({cmd: 'test_record', args: {from: 'frame-top'}}); } catch (e) {}
</script>)HTML";

// A web page on the loopback address: another origin that tries to call.
class ForeignSite {
public:
    ForeignSite() {
        // The route is set before the server starts, so the page is there for the first request.
        server_->Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kFrameAttempts, "text/html");
        });
        server_.start();
    }
    std::string url() const { return server_.url("/frame.html"); }

private:
    test::LocalHttpServer server_;
};

// Frames of other origins, and a same-origin srcdoc frame, try every way to call; a
// marker recorded by the page afterwards shows that their attempts would have arrived.
TEST(Pages, FramesCannotCallTheApplication) {
    ForeignSite site;
    // Taken before the frames are added, because earlier tests may already have opened addresses;
    // only growth from here on counts.
    auto opened = Host::get().opened_urls().size();
    // Dumping the address as JSON turns it into a quoted, escaped JavaScript string. Each frame
    // counts as settled on load, on error or after 3 seconds, so one whose loading is refused
    // without any event cannot hang the test. Reading a frame's address throws when its origin
    // differs, which is reported as 'cross-origin'.
    auto result = eval("const foreign = " + Json(site.url()).dump() + ";" + R"JS(
        const attempts = `<script>
            try { window.webkit.messageHandlers.ipc.postMessage({cmd: 'test_record', args: {from: 'frame-direct'}}); } catch (e) {}
            try { parent.__MURMO_IPC__.invoke('test_record', {from: 'frame-parent'}); } catch (e) {}
            try { top.window.webkit.messageHandlers.ipc.postMessage({cmd: 'test_record', args: {from: 'frame-top'}}); } catch (e) {}
        </script>`;
        const frames = [
            Object.assign(document.createElement('iframe'), {srcdoc: attempts}),
            Object.assign(document.createElement('iframe'), {src: 'data:text/html,' + encodeURIComponent(attempts)}),
            Object.assign(document.createElement('iframe'), {src: foreign}),
        ];
        const settled = frames.map((frame) => new Promise((resolve) => {
            frame.onload = frame.onerror = resolve;
            setTimeout(resolve, 3000);
        }));
        for (const frame of frames) document.body.appendChild(frame);
        await Promise.all(settled);
        const urls = frames.map((frame) => { try { return frame.contentWindow.location.href; } catch (e) { return 'cross-origin'; } });
        for (const frame of frames) frame.remove();
        await ipc.invoke('test_record', {marker: 'frames done'});
        return urls;
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    auto calls = Host::get().recorded();
    bool marker = false;
    for (const auto& call : calls) {
        EXPECT_FALSE(call.args.contains("from")) << "a frame called: " << call.args.dump();
        // Calls without a marker yield the empty default here, so other recorded calls do no harm.
        // Without the marker the loop could pass simply because nothing was being recorded.
        marker = marker || call.args.value("marker", "") == "frames done";
    }
    EXPECT_TRUE(marker);
    for (const auto& url : *result) EXPECT_NE(url, "about:srcdoc") << "the srcdoc frame was loaded";
    EXPECT_EQ(Host::get().opened_urls().size(), opened) << "a frame's address is not opened in the browser";
}

TEST(Pages, NavigationAwayFromTheApplicationIsRefused) {
    auto& host = Host::get();
    // Both counts are taken before the first attempt, so that a page loaded again or an address
    // handed to the browser shows as a difference at the end.
    int loads = host.page_ready_count("settings");
    auto opened = host.opened_urls().size();
    for (const char* target : {"https://example.com/", "data:text/html,<script>1</script>", "about:blank", "file:///etc/hostname",
                               "app://elsewhere/index.html", "javascript:void(0)"}) {
        // Setting location.href only starts a navigation, so the script can still return true. The
        // answer shows that the script ran, not that the navigation was refused; that is settled
        // by the checks after the loop.
        auto result = host.eval("settings", "location.href = " + Json(target).dump() + "; return true;");
        ASSERT_TRUE(result.has_value());
    }
    // The same page still answers, and it was never replaced.
    auto still = host.eval("settings", "return [location.href, await ipc.invoke('plugin:app|version')];");
    ASSERT_TRUE(still.has_value()) << still.error();
    // The settings page still has its own address, and the call to the application still works
    // from it.
    EXPECT_EQ(*still, Json::array({"app://localhost/", "0.1.2"}));
    EXPECT_EQ(host.page_ready_count("settings"), loads);
    EXPECT_EQ(host.opened_urls().size(), opened) << "only clicked links go to the browser";
}

TEST(Pages, ReloadedPageGetsAFreshSecretAndKeepsWorking) {
    auto& host = Host::get();
    // Read before the reload is asked for. Read later, it might already include the new load, and
    // the wait for loads + 1 would then wait for a load that never comes.
    int loads = host.page_ready_count("chat");
    // The reload runs from a timer, so the script can return its answer before its document goes
    // away.
    auto asked = host.eval("chat", R"JS(
        window.oldInvoke = ipc.invoke;
        setTimeout(() => location.reload(), 0);
        return true;
    )JS");
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(host.wait_page_ready("chat", loads + 1));
    // Calls without the right secret are refused, so an echo from the new document shows that it
    // was given one that works.
    auto after = host.eval("chat", "return await ipc.invoke('test_echo', {value: 'after reload'});");
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, "after reload");
}

// Uses a real pointer click sent through the X server, since only a clicked link may go to the
// browser. The window therefore has to be visible, and the link's place in the page has to be
// turned into a place on the screen.
TEST(Pages, ClickedWebLinkOpensInTheBrowser) {
    auto& host = Host::get();
    auto main = host.window("main");
    auto opened = host.opened_urls().size();
    ASSERT_TRUE(main->show().has_value());
    // A click lands only once the window is on the screen, its page drawn.
    ASSERT_TRUE(wait_on_screen(*main));
    // With the target '_blank' the click asks for a new window instead of a navigation in this
    // one. The point is 5 pixels in from the link's left edge and halfway down, so that it falls
    // on the link itself.
    auto rect = host.eval("main", R"JS(
        const link = document.getElementById('web-link');
        link.target = '_blank';
        const r = link.getBoundingClientRect();
        return [Math.round(r.left + 5), Math.round(r.top + r.height / 2)];
    )JS");
    ASSERT_TRUE(rect.has_value()) << rect.error();
    int x = 0;
    int y = 0;
    // GDK is used on the main thread only, hence the detour. With the window at (190, 192) and the
    // link's point at (25, 100) in the page, the pointer goes to (215, 292). The plain addition
    // relies on a scale factor of 1.
    runtime::run_on_main_sync([&] { gdk_window_get_origin(gtk_widget_get_window(main->gtk_window()), &x, &y); });
    x += (*rect)[0].get<int>();
    y += (*rect)[1].get<int>();
    auto command = fmt::format("xdotool mousemove --sync {} {} click 1", x, y);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The click is handled some time after xdotool returns, so the test waits for the count to
    // pass its earlier value before it reads the last address.
    ASSERT_TRUE(host.wait_opened(opened + 1));
    EXPECT_EQ(host.opened_urls().back(), "https://example.com/docs?a=1&b=2");
    auto still = host.eval("main", "return location.href;");
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(*still, "app://localhost/index.html");
    ASSERT_TRUE(main->hide().has_value());
}

// --- the content policy ---------------------------------------------------------------

// Scripts the page did not ship never run, whichever way they are injected; the page's own
// inline script (allowed by its hash) and module script did.
TEST(Pages, ContentPolicyLetsOnlyThePagesOwnScriptsRun) {
    // Tries five injections: a script element, an event handler attribute, eval, the Function
    // constructor and a timer given text. Each would leave its name in injectedRan. The 500 ms
    // pause gives the failing image time to fire its error handler and the timer time to run, so
    // that an empty list means they were blocked and not merely late.
    auto result = eval(R"JS(
        window.injectedRan = [];
        const violations = [];
        const noted = (event) => violations.push(event.effectiveDirective);
        document.addEventListener('securitypolicyviolation', noted);
        const script = document.createElement('script');
        script.textContent = "window.injectedRan.push('script element')";
        document.head.appendChild(script);
        const holder = document.createElement('div');
        holder.innerHTML = '<img src="/no-such-image.png" onerror="window.injectedRan.push(\'event handler\')">';
        document.body.appendChild(holder);
        const caught = (run) => { try { run(); return 'ran'; } catch (e) { return e.name; } };
        const evaluated = caught(() => eval("window.injectedRan.push('eval')"));
        const constructed = caught(() => new Function("window.injectedRan.push('Function')")());
        setTimeout("window.injectedRan.push('timer text')", 0);
        await new Promise((resolve) => setTimeout(resolve, 500));
        holder.remove();
        script.remove();
        document.removeEventListener('securitypolicyviolation', noted);
        return {
            own: [window.inlineScriptRan === true, typeof ipc.invoke],
            injected: window.injectedRan,
            evaluated,
            constructed,
            refusedAs: [...new Set(violations)].sort(),
        };
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    // The control: the page's own inline script and its module script ran, so the policy does not
    // simply block everything.
    EXPECT_EQ((*result)["own"], Json::array({true, "function"}));
    EXPECT_EQ((*result)["injected"], Json::array());
    EXPECT_EQ((*result)["evaluated"], "EvalError");
    EXPECT_EQ((*result)["constructed"], "EvalError");
    // The violations are reduced to distinct names and sorted, which makes the result independent
    // of their order and number. The element is refused as script-src-elem and the handler as
    // script-src-attr, while the attempts to compile text share script-src.
    EXPECT_EQ((*result)["refusedAs"], Json::array({"script-src", "script-src-attr", "script-src-elem"}));
}

// A web server on the loopback address that counts what reaches it.
class CountingServer {
public:
    CountingServer() {
        // The handler runs before any routing and answers every path itself, so a request is
        // counted whatever its address or method. A WebSocket opens with an HTTP request and would
        // be counted too.
        server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("{}", "application/json");
            // Lets pages of any origin read the answer. Without it a fetch that did reach the
            // server would still fail in the page, and would look like one the policy had refused.
            response.set_header("Access-Control-Allow-Origin", "*");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.start();
    }
    std::string origin() const { return server_.base_url(); }
    int requests() const { return requests_; }

private:
    // Atomic because the server's handler raises it on another thread than the test that reads it.
    // Declared before server_, so it is made first and destroyed last, and the handler never
    // outlives its counter.
    std::atomic<int> requests_ = 0;
    test::LocalHttpServer server_;
};

// Pages have no business on the network: every way a page could send a request to a local
// server is refused before anything is sent.
TEST(Pages, ContentPolicyKeepsPagesOffTheNetwork) {
    CountingServer server;
    // Each way of sending is wrapped in a promise, and outcome turns it into 'sent' or 'refused'.
    // The WebSocket address is the server's own with "http" replaced by "ws". The attempts run one
    // after another, so the answers keep the order of the list.
    auto result = eval("const origin = " + Json(server.origin()).dump() + ";" + R"JS(
        const outcome = (promise) => promise.then(() => 'sent', (e) => 'refused');
        const xhr = () => new Promise((resolve, reject) => {
            const request = new XMLHttpRequest();
            request.onload = resolve;
            request.onerror = reject;
            try { request.open('GET', origin + '/xhr'); request.send(); } catch (e) { reject(e); }
        });
        const image = () => new Promise((resolve, reject) => {
            const img = new Image();
            img.onload = resolve;
            img.onerror = reject;
            img.src = origin + '/image.png';
        });
        const socket = () => new Promise((resolve, reject) => {
            try {
                const ws = new WebSocket(origin.replace('http', 'ws') + '/socket');
                ws.onopen = resolve;
                ws.onerror = reject;
            } catch (e) { reject(e); }
        });
        return [
            await outcome(fetch(origin + '/fetch')),
            await outcome(fetch(origin + '/fetch', {method: 'POST', body: 'x', mode: 'no-cors'})),
            await outcome(xhr()),
            await outcome(image()),
            await outcome(socket()),
            await outcome(fetch('/index.html')),
        ];
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    // The last entry fetches the application's own page and must succeed; it shows that the
    // refusals come from the policy and not from a fetch that never works.
    EXPECT_EQ(*result, Json::array({"refused", "refused", "refused", "refused", "refused", "sent"}));
    // A page also sees a failure when a request was sent but its answer was withheld, so only the
    // server's own count shows that nothing left.
    EXPECT_EQ(server.requests(), 0);
}

// The base64 SHA-256 of every inline script of a page, as a content policy names it.
std::vector<std::string> inline_script_sources(std::string_view html) {
    // The body is matched lazily, so it ends at the nearest closing tag and two scripts on a page
    // stay apart. [\s\S] is used because a dot does not match a line break.
    static const std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script)", std::regex::icase);
    std::vector<std::string> sources;
    std::string text(html);
    for (std::sregex_iterator it(text.begin(), text.end(), script), end; it != end; ++it) {
        // A script with a src attribute is loaded from its address and has no inline text to hash.
        // The test looks for "src" anywhere in the tag's attributes.
        if ((*it)[1].str().find("src") != std::string::npos) continue;
        const std::string body = (*it)[2].str();
        unsigned char digest[32];
        // The hash covers the exact bytes between the tags, spaces and line breaks included, since
        // that is what the browser hashes. Trimming the text here would give a different value.
        SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
        unsigned char encoded[64] = {};
        // Base64 turns each 3 bytes into 4 characters, so the 32 bytes become 44, and with the
        // closing zero they fit in the 64 bytes of the buffer. The returned length leaves that
        // zero out.
        int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
        sources.push_back("'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'");
    }
    return sources;
}

// Each page is served with the policy; each inline script the program ships (the front
// end's theme script among them) is named in it by its hash, worked out again here so the
// two can never drift apart.
TEST(Pages, EveryPageIsServedWithThePolicyNamingItsInlineScripts) {
    auto result = eval(R"JS(
        const response = await fetch('/index.html');
        return [response.headers.get('content-security-policy'), await response.text()];
    )JS");
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::string policy = (*result)[0].get<std::string>();
    // The script-src entry stops at 'sha256-, because the hash depends on the page; the full value
    // is compared below. Only the presence of each directive is checked, not the order.
    for (const char* directive : {"default-src 'self'", "script-src 'self' 'sha256-", "connect-src 'self'",
                                  "object-src 'none'", "frame-src 'none'", "child-src 'none'", "base-uri 'none'",
                                  "img-src 'self' data: https:"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    auto served = inline_script_sources((*result)[1].get<std::string>());
    // Must stop the test when it fails, because the next line reads the first element.
    ASSERT_EQ(served.size(), 1u);
    EXPECT_NE(policy.find(served[0]), std::string::npos);

    // The program's page is taken from its embedded table and its policy worked out directly,
    // without a web view, as the page fetched above is a separate check.
    auto program_page = framework::gtk::find_asset(assets::app_pages(), "/index.html");
    ASSERT_TRUE(program_page.has_value());
    std::string_view html(reinterpret_cast<const char*>(program_page->data), program_page->size);
    auto sources = inline_script_sources(html);
    // With no scripts found, the loop below would pass without comparing anything.
    ASSERT_FALSE(sources.empty()) << "the program's page has its theme script inline";
    const std::string program_policy = framework::gtk::content_policy(*program_page);
    for (const auto& source : sources) EXPECT_NE(program_policy.find(source), std::string::npos) << source;
}

}  // namespace
}  // namespace murmo::test::gtk_host
