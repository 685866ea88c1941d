#pragma once
// A fake account service and maker's backend on 127.0.0.1, for the sign-in tests, the
// benchmark and the harness check. It plays both parties a sign-in talks to:
//
//  - the account service (set as auth.serverUrl): the authorize page answers 302 to the
//    redirect address with a fresh code and the state (or a wrong state on request), the
//    token endpoint checks the grant, the client id, the redirect address and the S256
//    verifier, the profile wants the bearer token, the revoke records its query;
//  - the backend (set as MURMO_BACKEND_URL): /auth/feishu/config, /auth/feishu,
//    /auth/feishu/refresh, a Feishu authorize page under feishu_accounts_url(), and
//    recorders for the sync and upload endpoints.
//
// Replies can be scripted per endpoint (one per request, in order). Every request is
// recorded; issued() lists every code and token handed out, for scanning logs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/local_http_server.hpp"

namespace murmo::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

struct ScriptedReply {
    int status = 200;
    std::string body;
};

class FakeAccountService {
public:
    // Starts serving at once.
    FakeAccountService();

    std::string base_url() const { return server_.base_url(); }
    // Where the Feishu authorize page of this fake lives (a loopback accounts site).
    std::string feishu_accounts_url() const { return base_url() + "/feishu-accounts"; }

    // The client id the token endpoint accepts (the settings' default client id unless set).
    void set_client_id(std::string client_id);
    void set_expires_in(std::int64_t seconds);
    // Whether a refresh hands out a new refresh token (the old one is spent) or none.
    void set_rotate_refresh_tokens(bool rotate);
    // The next authorize redirect (either site) carries a state that is not the one sent.
    void redirect_next_with_wrong_state();
    // Every token-endpoint reply waits this long first (to overlap concurrent callers).
    void set_token_delay(std::chrono::milliseconds delay);
    // While held, every refresh (either route) waits until released, as behind a slow
    // service; never longer than kLongestHold, so a test that forgets to release does not hang.
    static constexpr std::chrono::seconds kLongestHold{30};
    void hold_refreshes();
    void release_refreshes();
    // How many refreshes wait now.
    std::size_t waiting_refreshes() const;

    void script_token(ScriptedReply reply);
    void script_userinfo(ScriptedReply reply);
    void script_feishu_config(ScriptedReply reply);
    void script_feishu_exchange(ScriptedReply reply);
    void script_feishu_refresh(ScriptedReply reply);

    // A valid signed-in state without the browser: the tokens the endpoints accept.
    struct Tokens {
        std::string access_token;
        std::string refresh_token;
    };
    Tokens issue_tokens();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Every code and token handed out so far.
    std::vector<std::string> issued() const;

    // The signed-in user the fake reports (no nickname, no avatar).
    static constexpr std::string_view kSub = "user-42";
    static constexpr std::string_view kUsername = "alice";
    static constexpr std::string_view kEmail = "alice@example.com";
    static constexpr std::string_view kFeishuClientId = "cli_fake_feishu";

private:
    struct PendingCode {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
        std::string method;
    };

    void install_routes();
    void wait_while_refreshes_held();
    void record(const httplib::Request& request);
    std::optional<ScriptedReply> take(std::deque<ScriptedReply>& queue);
    std::string next_secret(std::string_view prefix);
    std::string redirect_target(const std::string& redirect_uri, const std::string& code, std::string state);
    ScriptedReply token_reply(const httplib::Request& request);
    ScriptedReply authorization_code_grant(const std::map<std::string, std::string>& form);
    ScriptedReply refresh_grant(const std::map<std::string, std::string>& form);
    std::string token_body(const std::string& access, const std::optional<std::string>& refresh);

    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> issued_;
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, std::string> feishu_codes_;  // code -> redirect address
    std::vector<std::string> access_tokens_;
    std::vector<std::string> refresh_tokens_;
    std::string client_id_;
    std::int64_t expires_in_ = 3600;
    bool rotate_refresh_tokens_ = true;
    bool wrong_state_next_ = false;
    std::chrono::milliseconds token_delay_{0};
    mutable std::mutex hold_mutex_;
    std::condition_variable refreshes_released_;
    bool refreshes_held_ = false;
    std::size_t waiting_refreshes_ = 0;
    std::uint64_t counter_ = 0;
    std::deque<ScriptedReply> token_script_, userinfo_script_, feishu_config_script_, feishu_exchange_script_,
        feishu_refresh_script_;
};

// application/x-www-form-urlencoded into a map (the last value of a repeated name wins).
std::map<std::string, std::string> parse_form(std::string_view body);

}  // namespace murmo::test
