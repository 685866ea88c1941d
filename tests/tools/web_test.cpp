/*
 * Runs the web search and page fetch tools against a local fake server and checks both the
 * requests sent and the texts returned. The fixture routes the tools to that server through an
 * environment variable and puts a fake keychain behind the secure store. A test signs in, scripts
 * a reply for a path, executes a tool and compares the outcome, often with the last recorded
 * request. Failures of login, arguments, transport, status and parsing each have their own
 * wording.
 */
#include <gtest/gtest.h>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "support/fake_search_server.hpp"
#include "support/test_env.hpp"
#include "tools/builtin/web_search.hpp"

namespace murmo::tools::builtin::web_search {
namespace {

class WebToolsTest : public ::testing::Test {
protected:
    // The variable takes its value from the server's address, so the server must already be
    // constructed at this point.
    WebToolsTest() : backend("MURMO_BACKEND_URL", server.base_url()) {
        // The secure store keeps state for the whole process. It is reset before the fake keychain
        // goes in, so that nothing from an earlier test remains.
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        config::secure::init_keychain_scope("com.murmo.app");
    }
    // Resets again so that the fake keychain and the token do not leak into tests that run later
    // in the same process.
    ~WebToolsTest() override { config::secure::testing::reset_process_state(); }
    // A fatal assertion leaves only this helper, not the calling test, so after a failed sign-in
    // the test goes on and reports further errors.
    void sign_in(const std::string& token) { ASSERT_TRUE(config::secure::set_api_key("oauth_access_token", token)); }
    ToolOutcome search(Json arguments) { return WebSearch().execute(std::move(arguments), {}); }
    ToolOutcome fetch(Json arguments) { return WebFetch().execute(std::move(arguments), {}); }

    // Must stay declared before the environment override: members are built in declaration order,
    // and the override reads the server's address.
    test::FakeSearchServer server;
    test::ScopedEnv backend;
};

TEST_F(WebToolsTest, SearchSendsTheQueryWithTheTokenAndFormatsResults) {
    sign_in("tok-1");
    server.reply("/v1/search", 200,
                 R"({"results":[{"title":"A","url":"u1","content":"c1"},{"url":"u2","title":null},)"
                 R"({"title":"","url":"u3","content":"c3","extra":1}]})");
    // A null title becomes "Untitled" but an empty one is kept and prints as four asterisks.
    // Missing content leaves an indented empty line, and the unknown field is ignored.
    EXPECT_EQ(search({{"query", "weather"}}).value(),
              "1. **A**\n   URL: u1\n   c1\n\n2. **Untitled**\n   URL: u2\n   \n\n3. ****\n   URL: u3\n   c3\n\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/search");
    EXPECT_EQ(requests[0].authorization, "Bearer tok-1");
    EXPECT_EQ(requests[0].content_type, "application/json");
    // The body is compared as text, with keys in alphabetical order. The 5 is the default, as the
    // call gave no maximum.
    EXPECT_EQ(requests[0].body, R"({"max_results":5,"query":"weather"})");
}

TEST_F(WebToolsTest, MaxResultsIsClampedOrDefaulted) {
    sign_in("t");
    // Pairs of given and sent values. 11 is lowered to 10 and 0 passes unchanged, while a negative
    // number, a string, a float (even 3.0) and null all fall back to 5.
    std::pair<Json, int> cases[] = {{0, 0}, {11, 10}, {-1, 5}, {"3", 5}, {3.0, 5}, {nullptr, 5}, {7, 7}};
    for (const auto& [value, sent] : cases) {
        ASSERT_TRUE(search({{"query", "q"}, {"max_results", value}}));
        // The last recorded request belongs to the search just made, because the calls run one
        // after another.
        EXPECT_EQ(Json::parse(server.requests().back().body).at("max_results"), sent) << value.dump();
    }
}

TEST_F(WebToolsTest, FailuresBecomeTexts) {
    // No token is stored yet, so both tools must stop before any network traffic.
    EXPECT_EQ(search({{"query", "q"}}).error(), "Not logged in, cannot use web tools");
    EXPECT_EQ(fetch({{"url", "https://x"}}).error(), "Not logged in, cannot use web tools");
    // An empty token can be stored but counts as not being logged in.
    sign_in("");
    EXPECT_EQ(search({{"query", "q"}}).error(), "Not logged in, cannot use web tools");
    EXPECT_TRUE(server.requests().empty());

    sign_in("t");
    // A query of the wrong type is reported in the same way as a missing one.
    EXPECT_EQ(search({{"query", 1}}).error(), "Missing 'query' parameter");
    EXPECT_EQ(fetch(Json::object()).error(), "Missing 'url' parameter");
    server.reply("/v1/search", 401, "");
    // The text ends in a space because the response body is appended even when it is empty.
    EXPECT_EQ(search({{"query", "q"}}).error(), "Search API error 401 Unauthorized: ");
    server.reply("/v1/fetch", 500, "oops");
    EXPECT_EQ(fetch({{"url", "u"}}).error(), "Fetch API error 500 Internal Server Error: oops");
    server.reply("/v1/search", 200, R"({"results":[{"title":"A"}]})");
    // The url field is required in each result, unlike title and content, whose absence has a
    // fallback.
    EXPECT_EQ(search({{"query", "q"}}).error(), "Failed to parse response: missing field `url`");
    server.reply("/v1/search", 200, "not json");
    // Only the prefix is fixed; the rest is the JSON parser's own message.
    EXPECT_TRUE(search({{"query", "q"}}).error().starts_with("Failed to parse response: "));
    server.reply("/v1/search", 200, R"({"results":[]})");
    EXPECT_EQ(search({{"query", "q"}}).value(), "No search results found.");
}

TEST_F(WebToolsTest, FetchShowsTitleWhenPresent) {
    sign_in("t");
    server.reply("/v1/fetch", 200, R"({"title":"Page","content":"body"})");
    EXPECT_EQ(fetch({{"url", "https://a.org/p"}}).value(), "# Page\n\nbody");
    EXPECT_EQ(server.requests().back().body, R"({"url":"https://a.org/p"})");
    // For a fetched page, an empty title drops the heading just as null does. Search results
    // differ: there an empty title is still printed.
    server.reply("/v1/fetch", 200, R"({"title":"","content":"body"})");
    EXPECT_EQ(fetch({{"url", "u"}}).value(), "body");
    server.reply("/v1/fetch", 200, R"({"title":null,"content":"body"})");
    EXPECT_EQ(fetch({{"url", "u"}}).value(), "body");
}

TEST_F(WebToolsTest, RepliesThatStopShortBecomeTheirTexts) {
    sign_in("t");
    // A short silence limit makes the held replies fail after 400 ms, and the same number returns
    // in the expected texts.
    const WebLimits impatient{std::chrono::milliseconds(400)};
    const std::string search_url = server.base_url() + "/v1/search";
    // Each head promises 100 bytes; the server then hangs up, or falls silent (held).
    struct Case {
        const char* path;
        int status;
        std::string sent;
        bool held;
        std::string error;
        bool whole_text;  // else the text begins so
    };
    const std::vector<Case> cases = {
        // An error status whose body cannot be read counts as an empty body.
        {"/v1/search", 502, "", false, "Search API error 502 Bad Gateway: ", true},
        {"/v1/search", 502, "", true, "Search API error 502 Bad Gateway: ", true},
        {"/v1/fetch", 503, "half an expla", false, "Fetch API error 503 Service Unavailable: ", true},
        // A success whose body stops: the client's text.
        {"/v1/search", 200, R"({"results":[)", false, "Failed to parse response: " + search_url + ": ", false},
        {"/v1/search", 200, R"({"results":[)", true,
         "Failed to parse response: " + search_url + ": no data received for 400 ms", true},
    };
    for (const auto& [path, status, sent, held, error, whole_text] : cases) {
        // The promised length of 100 is larger than anything sent, so the client keeps waiting for
        // bytes until the connection closes or the limit passes.
        server.reply_cut(path, status, 100, sent, held);
        // The path selects the tool. It is wrapped in a string so that the contents are compared
        // and not the pointers.
        auto outcome = std::string(path) == "/v1/search" ? WebSearch(impatient).execute({{"query", "q"}}, {})
                                                         : WebFetch(impatient).execute({{"url", "u"}}, {});
        ASSERT_FALSE(outcome) << error;
        if (whole_text) {
            EXPECT_EQ(outcome.error(), error);
        } else {
            // After a hang-up, the words behind the URL come from the HTTP client, so only the
            // beginning is checked.
            EXPECT_TRUE(outcome.error().starts_with(error)) << outcome.error();
        }
    }

    // No head at all within the bound: the request failed.
    server.never_answer("/v1/search");
    // Without a status line there is no response to parse, so the wording changes from a parse
    // failure to a failed request, though the silence limit is the same.
    EXPECT_EQ(WebSearch(impatient).execute({{"query", "q"}}, {}).error(),
              "Request failed: " + search_url + ": no data received for 400 ms");
}

TEST_F(WebToolsTest, UnreachableServiceIsARequestFailure) {
    sign_in("t");
    // Overrides the fixture's address for this test with a loopback port where no server is
    // expected to listen.
    test::ScopedEnv dead("MURMO_BACKEND_URL", "http://127.0.0.1:1");
    EXPECT_TRUE(search({{"query", "q"}}).error().starts_with("Request failed: "));
}

}  // namespace
}  // namespace murmo::tools::builtin::web_search
