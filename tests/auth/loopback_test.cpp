/*
 * Tests the local listener that receives the browser's redirect, from parsing the request line to
 * binding ports, serving the result page and ending the wait. Most tests bind a port, run the wait
 * on a second thread and play the browser with a plain socket, then compare what the browser
 * received with what the wait returned. The listener is bound and its port read before it is moved
 * into the thread, so a client can connect at once. Refused binds run in a child process, because
 * they need fewer rights or no descriptors. The exit flag is global, so a test that sets it must
 * clear it again.
 */
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "auth/cancel_flag.hpp"
#include "auth/loopback.hpp"
#include "support/test_env.hpp"

namespace murmo::auth::loopback {
namespace {

using namespace std::chrono_literals;

// A browser's side of one connection: raw bytes out, everything the server sends back in.
class RawClient {
public:
    // A failed connect does not throw; connected() tells. The 10-second receive limit keeps
    // read_all from blocking for good when the server neither answers nor closes.
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port and address must be in network byte order, hence htons and htonl.
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    bool connected() const { return connected_; }
    // The server may close before it has read everything, as with an overlong line. MSG_NOSIGNAL
    // turns the SIGPIPE that would then end the test program into an ignored error.
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // May be called more than once. Setting fd_ to -1 keeps the destructor from closing a number
    // the system may have given to another socket meanwhile.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Until the server closes (or 10 s pass).
    std::string read_all() {
        std::string out;
        char buffer[4096];
        while (true) {
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close; a negative value is the time limit or a reset. Both end
            // the loop, and what has arrived so far is returned.
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The outcome starts as a failure, so a result that was never filled in cannot pass for a success.
struct Served {
    std::string response;
    Result<types::CallbackResult> outcome = fail(AppError::auth("not run"));
};

// The flag is shared: the test keeps one pointer and the waiting thread another, so a change on
// one side is seen on the other.
CancelFlag fresh_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Runs the wait for `state` and sends the bytes as the one browser request.
Served serve_one(std::string_view request, std::string state = "xyz") {
    // Bound before the thread starts, so the client below can connect even if the wait has not yet
    // begun; the system queues the connection.
    auto listener = bind_listener(0);
    EXPECT_TRUE(listener);
    const auto port = listener->port();
    // The lambda owns the listener and is mutable because it moves the listener on into the wait.
    auto waiting = std::async(std::launch::async, [listener = std::move(*listener), state]() mutable {
        return listen_for_callback(std::move(listener), state, fresh_flag());
    });
    RawClient browser(port);
    browser.send(request);
    Served served;
    served.response = browser.read_all();
    // Allows more than the client's own 10-second limit, so a slow but finished wait is not
    // reported as stuck.
    EXPECT_EQ(waiting.wait_for(15s), std::future_status::ready);
    served.outcome = waiting.get();
    return served;
}

// The body starts four characters after the start of the blank line. A response without one gives
// an empty string, which matches neither page.
std::string body_of(const std::string& response) {
    auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

struct ParseCase {
    std::string line;
    std::string code;      // expected when `error` is empty
    std::string state;
    std::string error;     // the AppError text
};

TEST(ParseCallbackRequest, ReadsTheQueryAsTheBrowserSendsIt) {
    // The last value of a repeated name wins, and a bare name counts as empty:
    // "code=1&code=2&state=s&...&state" gives code "2" and an empty state. Broken escapes such as
    // "%zz" or a final "%" stay as they are. An error parameter wins over a code that is also
    // present. The code is looked for before the state, so "/favicon.ico" reports a missing code,
    // while "/cb?code" has an empty one and reports the state.
    const std::vector<ParseCase> cases = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1\r\n", "abc", "xyz", ""},
        {"GET /anything?state=s&code=c HTTP/1.1", "c", "s", ""},
        {"GET /cb?code=a%20b+c&state=100% HTTP/1.1", "a b c", "100%", ""},
        {"GET /cb?code=%zz&state=%E4%BD%A0 HTTP/1.1", "%zz", "你", ""},
        // A decoded value that is not UTF-8 stays as it came; "%+5" reads as one byte.
        {"GET /cb?code=%FF&state=%+5 HTTP/1.1", "%FF", "\x05", ""},
        {"GET /cb?code=1&code=2&state=s&other=x&&state HTTP/1.1", "2", "", ""},
        {"GET\t/cb?code=k&state=v\xE3\x80\x80HTTP/1.1", "k", "v", ""},  // ideographic space
        {"GET /cb?code=&state= HTTP/1.1", "", "", ""},
        {"GET /cb?error=access_denied&error_description=User%20denied&code=x&state=y HTTP/1.1", "", "",
         "授权失败: access_denied (User denied)"},
        {"GET /cb?error=access_denied&error_description=&code=x HTTP/1.1", "", "", "授权失败: access_denied"},
        {"GET /cb?code HTTP/1.1", "", "", "回调缺少 state 参数"},
        {"GET /favicon.ico HTTP/1.1", "", "", "回调缺少 code 参数"},
        {"GET", "", "", "回调请求缺少 path"},
        {"   \r\n", "", "", "回调请求缺少 path"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_callback_request(c.line);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().to_string();
            EXPECT_EQ(*parsed, (types::CallbackResult{c.code, c.state})) << c.line;
        } else {
            ASSERT_FALSE(parsed) << c.line;
            EXPECT_EQ(parsed.error(), AppError::auth(c.error)) << c.line;
        }
    }
}

TEST(LoopbackPages, AreElevenLinesOfTheirFixedSize) {
    // The sizes are in bytes of UTF-8, where a Chinese character takes three, so a change to a
    // page's text needs a new number here.
    for (auto [page, size, title] : {std::tuple{success_page(), 792u, "<title>登录成功</title>"},
                                     std::tuple{failure_page(), 764u, "<title>登录失败</title>"}}) {
        EXPECT_EQ(page.size(), size);
        // Ten line breaks with none at the end make eleven lines.
        EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 10);
        EXPECT_FALSE(page.ends_with('\n'));
        EXPECT_NE(page.find(title), std::string_view::npos);
    }
}

TEST(BindListener, PortZeroGetsARealPortAndABusyPortIsNamed) {
    auto any = bind_listener(0);
    ASSERT_TRUE(any);
    EXPECT_NE(any->port(), 0);
    // `any` is still open, so its port is busy for the second bind.
    auto again = bind_listener(any->port());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(),
              "Auth error: 无法启动本地回调监听，端口 " + std::to_string(any->port()) +
                  "（Address already in use (os error 98)）。");
}

TEST(BindListener, CandidatesMoveOnOnlyPastOccupiedPorts) {
    // All three are open at the same time, so the system gives them different ports.
    auto first = bind_listener(0);
    auto second = bind_listener(0);
    auto probe = bind_listener(0);
    ASSERT_TRUE(first && second && probe);
    // The number has to be read before the listener is replaced, as the replacement has port 0.
    const std::uint16_t free_port = probe->port();
    *probe = BoundListener(-1, 0);  // closes it: the third candidate is free

    const std::uint16_t three[] = {first->port(), second->port(), free_port};
    auto bound = bind_listener_candidates(three);
    ASSERT_TRUE(bound) << bound.error().to_string();
    EXPECT_EQ(bound->port(), free_port);

    // The same three numbers as before, but the third is now held by `bound`, so none is left. The
    // message lists all the candidates first and then the reason for each.
    const std::uint16_t busy[] = {first->port(), second->port(), free_port};
    auto none = bind_listener_candidates(busy);  // the third is ours now
    ASSERT_FALSE(none);
    const std::string in_use = "Address already in use (os error 98)";
    EXPECT_EQ(none.error().detail(),
              fmt::format("所有飞书回调候选端口 [{}, {}, {}] 均不可用。请关闭占用程序后重试。详情：{}: {}; {}: {}; {}: {}",
                          busy[0], busy[1], busy[2], busy[0], in_use, busy[1], in_use, busy[2], in_use));

    // C++ has no arrays of length zero, so a span of length 0 over one element stands for the
    // empty list. With nothing to try, the result is the error that names no port.
    const std::uint16_t empty[] = {0};
    EXPECT_TRUE(bind_listener_candidates(std::span(empty, 0)).error().detail().starts_with("所有飞书回调候选端口 [] "));
}

// Tests run as root, which may bind any port; the refusals need a process without that
// right (or without descriptors), so they run in a child made for the purpose.
class LoopbackChild : public ::testing::Test {
protected:
    // In this style the child starts the test program anew and runs the test from its beginning,
    // so code before EXPECT_EXIT runs in the child too. A plain fork would copy only the calling
    // thread, with locks in whatever state the others had left them.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The groups go first: once the user id is changed, the process no longer has the right to change
// them. A process that is not root needs no change.
void drop_to_nobody() {
    if (::geteuid() != 0) return;
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        std::fprintf(stderr, "cannot drop privileges\n");
        // Code 3 is not the 0 the test expects, so a failed drop shows as a failed test.
        std::_Exit(3);
    }
}

TEST_F(LoopbackChild, APermissionRefusalStopsTheSearch) {
    auto free = bind_listener(0);
    ASSERT_TRUE(free);
    // Port 80 normally needs a privilege the child has given up. The second port is free, so a
    // search that went on past the refusal would bind it, print "bound" and exit with 1.
    const std::uint16_t candidates[] = {80, free->port()};
    *free = BoundListener(-1, 0);
    // The expected text is a regular expression matched against standard error, hence the escaped
    // brackets.
    EXPECT_EXIT(
        {
            drop_to_nobody();
            auto bound = bind_listener_candidates(candidates);
            std::fprintf(stderr, "%s\n", bound ? "bound" : bound.error().detail().c_str());
            std::_Exit(bound ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "无法启动飞书回调监听，已停止重试。已尝试：80: Permission denied \\(os error 13\\)。请检查本机权限或网络配置。");
}

TEST_F(LoopbackChild, AFailedBindOfAnyPortSaysAny) {
    // A limit of zero descriptors makes the next socket call fail with error 24, while standard
    // error, already open, still works. The requested port was 0, which the message shows as
    // "(any)".
    EXPECT_EXIT(
        {
            rlimit none{};
            ::setrlimit(RLIMIT_NOFILE, &none);
            auto bound = bind_listener(0);
            std::fprintf(stderr, "%s\n", bound ? "bound" : bound.error().detail().c_str());
            std::_Exit(bound ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "无法启动本地回调监听，端口 \\(any\\)（Too many open files \\(os error 24\\)）。");
}

TEST(ListenForCallback, AGoodRedirectGetsTheSuccessPageAndItsValues) {
    auto served = serve_one("GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(served.outcome) << served.outcome.error().to_string();
    EXPECT_EQ(*served.outcome, (types::CallbackResult{"abc", "xyz"}));
    // The whole response is compared, headers included. Content-Length must be the page's size in
    // bytes, or the browser would cut the page short or wait for more.
    EXPECT_EQ(served.response, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                           "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                           success_page().size(), success_page()));
}

TEST(ListenForCallback, EveryFailedRedirectGetsTheFailurePage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The state is compared before the page is chosen: a forged redirect is no success.
        {"GET /callback?code=abc&state=forged HTTP/1.1\r\n\r\n", "state 校验失败（CSRF 防护）。请重试登录。"},
        // The first request decides, even a browser's icon request.
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "回调缺少 code 参数"},
        {"GET /cb?error=access_denied&state=xyz HTTP/1.1\r\n\r\n", "授权失败: access_denied"},
    };
    for (const auto& [request, error] : cases) {
        auto served = serve_one(request);
        ASSERT_FALSE(served.outcome) << request;
        EXPECT_EQ(served.outcome.error(), AppError::auth(error));
        // The browser gets the same page whatever went wrong; the reason goes only to the caller.
        EXPECT_EQ(body_of(served.response), failure_page()) << request;
        EXPECT_NE(served.response.find(fmt::format("Content-Length: {}\r\n", failure_page().size())),
                  std::string::npos);
    }
}

TEST(ListenForCallback, UnreadableRequestLinesEndTheWaitWithoutAPage) {
    // The first request has 9000 bytes and no line end, so it passes the limit of 8192 before a
    // line is complete. In the second, the byte 0xFF cannot occur in UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(9000, 'a'), "读取请求行失败: request line longer than 8192 bytes"},
        {"GET /cb?code=\xFF&state=xyz HTTP/1.1\r\n\r\n", "读取请求行失败: stream did not contain valid UTF-8"},
    };
    for (const auto& [request, error] : cases) {
        auto served = serve_one(request);
        ASSERT_FALSE(served.outcome);
        EXPECT_EQ(served.outcome.error(), AppError::auth(error));
        // The connection closes without a single byte, unlike the failed redirects, whose request
        // line could at least be read.
        EXPECT_EQ(served.response, "");
    }
}

TEST(ListenForCallback, ALargeRequestHeadIsReadBeforeThePageSoTheBrowserGetsAllOfIt) {
    std::string request = "GET /callback?code=abc&state=xyz HTTP/1.1\r\n";
    // Adds about 23,000 bytes in lines of some 115 each, so the head is well over 8192 bytes
    // although no line is. Closing a socket with unread input can make TCP reset the connection,
    // and the browser could then lose the page.
    for (int i = 0; i < 200; ++i) request += fmt::format("X-Filler-{}: {}\r\n", i, std::string(100, 'f'));
    request += "\r\n";
    auto served = serve_one(request);
    ASSERT_TRUE(served.outcome);
    EXPECT_EQ(body_of(served.response), success_page());
}

TEST(ListenForCallback, ConnectionsWithoutARequestLineDoNotEndTheWait) {
    auto listener = bind_listener(0);
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    ListenTimings timings;
    // Shortened so that the two silent connections below are dropped quickly.
    timings.request_line_wait = 300ms;
    auto waiting = std::async(std::launch::async, [&, listener = std::move(*listener)]() mutable {
        return listen_for_callback(std::move(listener), "xyz", fresh_flag(), timings);
    });
    RawClient closed_at_once(port);
    closed_at_once.close();
    RawClient silent(port);  // a browser's speculative connection
    RawClient half(port);
    half.send("GET /call");  // and never the rest
    // The silent ones are dropped after their wait; the sign-in goes on.
    EXPECT_EQ(silent.read_all(), "");
    EXPECT_EQ(half.read_all(), "");
    RawClient real(port);
    real.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n");
    // The wait outlived three useless connections, so the real redirect still gets its page.
    EXPECT_EQ(body_of(real.read_all()), success_page());
    ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready);
    auto outcome = waiting.get();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->code, "abc");
}

TEST(ListenForCallback, CancellationWinsOverTheDeadlineAndFreesThePort) {
    struct Case {
        std::chrono::milliseconds deadline;
        bool cancel;
        bool exit_flag;
        std::string error;
    };
    // In the first case the deadline has passed and the flag is set, and cancelling wins. The
    // second has only the deadline. The third has the full five minutes, 300,000 ms, so only the
    // exit flag can end it early.
    const std::vector<Case> cases = {
        {0ms, true, false, "登录已取消"},
        {0ms, false, false, "等待浏览器回调超时（5 分钟），请重试登录。"},
        {300'000ms, false, true, "登录已取消"},
    };
    for (const auto& c : cases) {
        auto listener = bind_listener(0);
        ASSERT_TRUE(listener);
        const auto port = listener->port();
        auto flag = fresh_flag();
        flag->store(c.cancel);
        AUTH_LOGIN_CANCEL_ON_EXIT.store(c.exit_flag);
        ListenTimings timings;
        timings.deadline = c.deadline;
        auto outcome = listen_for_callback(std::move(*listener), "xyz", flag, timings);
        // Cleared before the assertions, since a failed ASSERT leaves the function and would pass
        // the set flag on to later tests.
        AUTH_LOGIN_CANCEL_ON_EXIT.store(false);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), AppError::auth(c.error));
        // Binding the same port again works only if the wait has closed its listener, which a
        // repeated sign-in on a fixed port relies on.
        EXPECT_TRUE(bind_listener(port)) << "the port is still held";
    }
}

TEST(ListenForCallback, SettingTheFlagEndsAWaitInProgress) {
    auto listener = bind_listener(0);
    ASSERT_TRUE(listener);
    auto flag = fresh_flag();
    auto waiting = std::async(std::launch::async, [&, listener = std::move(*listener)]() mutable {
        return listen_for_callback(std::move(listener), "xyz", flag);
    });
    // Gives the other thread time to enter the wait, so the flag changes during it and not before.
    std::this_thread::sleep_for(150ms);
    flag->store(true);
    // Five seconds is far below the usual deadline, so a wait that ends in time was ended by the
    // flag.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), AppError::auth("登录已取消"));
}

}  // namespace
}  // namespace murmo::auth::loopback
