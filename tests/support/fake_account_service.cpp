/*
 * Plays both ends of a sign-in over one local HTTP server: authorize routes store a fresh code,
 * exchange routes trade it for tokens, and the profile and refresh routes check callers against
 * the same token lists. The routes that can be scripted look in their queue first and fall back to
 * the built-in checks when it is empty. Settings, scripts, codes, tokens and recorded requests sit
 * under mutex_, which is not recursive, so private helpers such as take and next_secret expect the
 * caller to hold it. Held refreshes use hold_mutex_ instead, so a waiting refresh does not block
 * other routes.
 */
#include "support/fake_account_service.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace murmo::test {

namespace {

using nlohmann::json;

constexpr std::string_view kDefaultClientId = "Qv7TzLm2Hx9NpRw4Kd6YbFs3Jc8GtEa5";

// Gives -1 for a character that is no hex digit, which form_decode uses to tell a real escape from
// a stray percent sign.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding: "a+b%2Fc" becomes "a b/c", where %2F is 2 * 16 + 15 = 47, the slash. A
// percent sign without two hex digits after it is copied as it stands, so malformed input never
// fails.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Leaves only letters, digits and - . _ ~ bare, so a code or state holding & or = cannot break up
// the redirect's query. A slash, byte 0x2F, becomes "%2F" from its high and low four bits.
std::string url_encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: std::isalnum is undefined for negative values, and a signed byte
    // would give a wrong index after the shift.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// The S256 challenge of a verifier, computed here on its own rather than by the code under
// test.
std::string s256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // 32 digest bytes encode to 44 characters plus the terminating zero that EVP_EncodeBlock
    // writes, so 64 is enough.
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    std::string text(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
    // Turns standard base64 into the URL form the challenge uses: two characters are swapped and
    // the padding goes, which leaves 43 of the 44 characters.
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

ScriptedReply error_reply(int status, std::string_view error, std::string_view description) {
    return {status, json{{"error", error}, {"error_description", description}}.dump()};
}

void send(httplib::Response& response, const ScriptedReply& reply) {
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
}

// Cuts off the 7 characters of "Bearer ". A missing header or another scheme gives an empty
// string, which the profile route then fails to find among the access tokens.
std::string bearer_of(const httplib::Request& request) {
    auto header = request.get_header_value("Authorization");
    return header.starts_with("Bearer ") ? header.substr(7) : std::string();
}

}  // namespace

// Splits on & and = before decoding, so an escaped %26 or %3D stays inside its value. "a=1&&b"
// gives a as "1" and b as an empty string: empty pieces are skipped, and a name without an equals
// sign is kept.
std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        auto amp = body.find('&');
        auto piece = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (piece.empty()) continue;
        auto equals = piece.find('=');
        fields[form_decode(piece.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
    }
    return fields;
}

// The routes go in before the server starts, so no request can arrive ahead of its handler.
FakeAccountService::FakeAccountService() : client_id_(kDefaultClientId) {
    install_routes();
    server_.start();
}

void FakeAccountService::set_client_id(std::string client_id) {
    std::lock_guard lock(mutex_);
    client_id_ = std::move(client_id);
}
void FakeAccountService::set_expires_in(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    expires_in_ = seconds;
}
void FakeAccountService::set_rotate_refresh_tokens(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_refresh_tokens_ = rotate;
}
void FakeAccountService::redirect_next_with_wrong_state() {
    std::lock_guard lock(mutex_);
    wrong_state_next_ = true;
}
void FakeAccountService::set_token_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    token_delay_ = delay;
}
void FakeAccountService::hold_refreshes() {
    std::lock_guard lock(hold_mutex_);
    refreshes_held_ = true;
}
// The flag changes under the lock that the waiters' predicate reads it under, so a refresh about
// to sleep cannot miss the release. All waiters are woken, not just one.
void FakeAccountService::release_refreshes() {
    {
        std::lock_guard lock(hold_mutex_);
        refreshes_held_ = false;
    }
    refreshes_released_.notify_all();
}
std::size_t FakeAccountService::waiting_refreshes() const {
    std::lock_guard lock(hold_mutex_);
    return waiting_refreshes_;
}
// Must be called without mutex_, or every other route would stall with it. When nothing is held,
// wait_for returns without letting go of the lock, so waiting_refreshes() never counts a refresh
// that merely passes through. After kLongestHold the refresh goes on as if released.
void FakeAccountService::wait_while_refreshes_held() {
    std::unique_lock lock(hold_mutex_);
    ++waiting_refreshes_;
    refreshes_released_.wait_for(lock, kLongestHold, [this] { return !refreshes_held_; });
    --waiting_refreshes_;
}
void FakeAccountService::script_token(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    token_script_.push_back(std::move(reply));
}
void FakeAccountService::script_userinfo(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    userinfo_script_.push_back(std::move(reply));
}
void FakeAccountService::script_feishu_config(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    feishu_config_script_.push_back(std::move(reply));
}
void FakeAccountService::script_feishu_exchange(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    feishu_exchange_script_.push_back(std::move(reply));
}
void FakeAccountService::script_feishu_refresh(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    feishu_refresh_script_.push_back(std::move(reply));
}

// Puts the pair in the same lists the exchanges fill, so the profile and both refresh routes
// accept it. Braced initialisers run left to right, so the access token takes the lower counter
// value.
FakeAccountService::Tokens FakeAccountService::issue_tokens() {
    std::lock_guard lock(mutex_);
    Tokens tokens{next_secret("access"), next_secret("refresh")};
    access_tokens_.push_back(tokens.access_token);
    refresh_tokens_.push_back(tokens.refresh_token);
    return tokens;
}

std::vector<RecordedRequest> FakeAccountService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Takes no lock of its own: requests() locks and returns a copy, and locking here as well would
// deadlock.
std::vector<RecordedRequest> FakeAccountService::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : requests()) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

std::vector<std::string> FakeAccountService::issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

// Lower-cases header names so tests can look them up whatever case the client sent; of a repeated
// header the last value stays. The copy is built before locking, which keeps the time under mutex_
// short.
void FakeAccountService::record(const httplib::Request& request) {
    RecordedRequest recorded{request.method, request.path, request.target, request.body, {}};
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        recorded.headers[lower] = value;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
}

// Removes and returns the oldest scripted reply, or nullopt when the queue is empty, which tells
// the route to answer by itself. The caller holds mutex_.
std::optional<ScriptedReply> FakeAccountService::take(std::deque<ScriptedReply>& queue) {
    if (queue.empty()) return std::nullopt;
    auto reply = std::move(queue.front());
    queue.pop_front();
    return reply;
}

// Long enough that the last six characters a log may show give nothing away.
std::string FakeAccountService::next_secret(std::string_view prefix) {
    // The +, / and = are there to catch missing escaping: a + sent bare in a form decodes to a
    // space, and the token is then no longer found. One counter serves all kinds, so a first
    // sign-in yields code 1, access 2 and refresh 3.
    std::string secret = std::string(prefix) + "-" + std::to_string(++counter_) + "-Zq8+Xw/4=Lm7Pv2Rt9";
    // Codes are built from letters and digits only, unlike the tokens.
    if (prefix == "code") secret = "code" + std::to_string(counter_) + "x7Bi9Uj6Bx2Uq1Kr";
    issued_.push_back(secret);
    return secret;
}

// Appends its query with a question mark, so redirect_uri has to come without one. The wrong-state
// flag is cleared on use, so only one redirect, from whichever authorize page answers first, is
// spoiled. The caller holds mutex_.
std::string FakeAccountService::redirect_target(const std::string& redirect_uri, const std::string& code,
                                                std::string state) {
    if (wrong_state_next_) {
        wrong_state_next_ = false;
        state = "not-the-state-that-was-sent";
    }
    return redirect_uri + "?code=" + url_encode(code) + "&state=" + url_encode(state);
}

// Without a refresh token the field is left out altogether rather than sent empty or null, so the
// client sees that it was given no new one.
std::string FakeAccountService::token_body(const std::string& access, const std::optional<std::string>& refresh) {
    json body{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", expires_in_}, {"scope", "read"}};
    if (refresh) body["refresh_token"] = *refresh;
    return body.dump();
}

// Runs under the mutex_ that token_reply holds. Each check has its own error, and tokens are made
// only after all have passed, so a refused exchange adds nothing to issued().
ScriptedReply FakeAccountService::authorization_code_grant(const std::map<std::string, std::string>& form) {
    auto value = [&](const char* name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    auto pending = codes_.find(value("code"));
    if (pending == codes_.end()) return error_reply(400, "invalid_grant", "unknown or used code");
    // Copied because the erase below invalidates the iterator. Erasing before the checks means a
    // code is spent by its first use, even one that fails on the verifier or the redirect address.
    PendingCode code = pending->second;
    codes_.erase(pending);
    // The client id must match both the one the authorize page saw and the one accepted now, so
    // calling set_client_id between the two steps makes the exchange fail.
    if (value("client_id") != code.client_id || code.client_id != client_id_) {
        return error_reply(400, "invalid_client", "client id");
    }
    if (value("redirect_uri") != code.redirect_uri) return error_reply(400, "invalid_grant", "redirect_uri");
    if (code.method != "S256" || s256(value("code_verifier")) != code.challenge) {
        return error_reply(400, "invalid_grant", "code_verifier");
    }
    std::string access = next_secret("access");
    std::string refresh = next_secret("refresh");
    access_tokens_.push_back(access);
    refresh_tokens_.push_back(refresh);
    return {200, token_body(access, refresh)};
}

// Runs under the caller's lock. A missing refresh_token is looked up as an empty string and
// refused like an unknown one. Earlier access tokens stay in the list, so they keep working after
// a refresh.
ScriptedReply FakeAccountService::refresh_grant(const std::map<std::string, std::string>& form) {
    auto token = form.count("refresh_token") ? form.at("refresh_token") : std::string();
    auto client = form.count("client_id") ? form.at("client_id") : std::string();
    auto known = std::find(refresh_tokens_.begin(), refresh_tokens_.end(), token);
    if (known == refresh_tokens_.end()) return error_reply(400, "invalid_grant", "invalid refresh token");
    if (client != client_id_) return error_reply(400, "invalid_client", "client id");
    std::string access = next_secret("access");
    access_tokens_.push_back(access);
    std::optional<std::string> rotated;
    if (rotate_refresh_tokens_) {
        // The iterator is still valid here because only access_tokens_ has grown since the search;
        // the erase must come before the push into refresh_tokens_. After it the old token gets
        // invalid_grant.
        refresh_tokens_.erase(known);
        rotated = next_secret("refresh");
        refresh_tokens_.push_back(*rotated);
    }
    return {200, token_body(access, rotated)};
}

// Delay and hold both come before the long lock, so concurrent callers overlap and other routes
// keep answering. They also apply to scripted replies.
ScriptedReply FakeAccountService::token_reply(const httplib::Request& request) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        delay = token_delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    auto form = parse_form(request.body);
    if (form["grant_type"] == "refresh_token") wait_while_refreshes_held();
    std::lock_guard lock(mutex_);
    // A scripted reply skips every check and leaves codes and tokens untouched, so a code sent
    // with this request can still be exchanged by the next.
    if (auto scripted = take(token_script_)) return *scripted;
    // The comparison is exact: a header with a charset parameter added is refused too.
    if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded") {
        return error_reply(400, "invalid_request", "content type");
    }
    if (form["grant_type"] == "authorization_code") return authorization_code_grant(form);
    if (form["grant_type"] == "refresh_token") return refresh_grant(form);
    return error_reply(400, "unsupported_grant_type", form["grant_type"]);
}

void FakeAccountService::install_routes() {
    auto& http = server_.server();
    // After the handler: the body has been read by then.
    http.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        // Calls to the control routes are left out, so driving the fake from outside does not show
        // up among the requests under test. record takes mutex_ itself, which works because the
        // route's handler has returned and released it.
        if (!request.path.starts_with("/_fake/")) record(request);
    });

    http.Get("/auth/oauth/authorize", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        if (request.get_param_value("response_type") != "code") return send(response, error_reply(400, "x", "type"));
        std::string code = next_secret("code");
        // Keeps what the authorize request claimed; nothing is checked against it until the code
        // comes back to the token endpoint.
        codes_[code] = {request.get_param_value("client_id"), request.get_param_value("redirect_uri"),
                        request.get_param_value("code_challenge"), request.get_param_value("code_challenge_method")};
        response.status = 302;
        response.set_header("Location",
                            redirect_target(request.get_param_value("redirect_uri"), code, request.get_param_value("state")));
    });
    http.Post("/auth/oauth/token", [this](const httplib::Request& request, httplib::Response& response) {
        send(response, token_reply(request));
    });
    http.Get("/auth/oauth/userinfo", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        if (auto scripted = take(userinfo_script_)) return send(response, *scripted);
        auto token = bearer_of(request);
        if (std::find(access_tokens_.begin(), access_tokens_.end(), token) == access_tokens_.end()) {
            return send(response, error_reply(401, "invalid_token", "bearer"));
        }
        send(response, {200, json{{"sub", kSub}, {"username", kUsername}, {"email", kEmail}}.dump()});
    });
    // Changes no token list, so a revoked token is still accepted; the call can be seen in
    // requests().
    http.Post("/auth/oauth/revoke", [](const httplib::Request&, httplib::Response& response) {
        send(response, {200, "{}"});
    });

    // The accounts address points back at this same server, so a client that follows it lands on
    // the authorize page below.
    http.Get("/auth/feishu/config", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        if (auto scripted = take(feishu_config_script_)) return send(response, *scripted);
        send(response,
             {200, json{{"client_id", kFeishuClientId}, {"accounts_base_url", feishu_accounts_url()}}.dump()});
    });
    http.Get("/feishu-accounts/open-apis/authen/v1/authorize",
             [this](const httplib::Request& request, httplib::Response& response) {
                 std::lock_guard lock(mutex_);
                 if (request.get_param_value("client_id") != kFeishuClientId ||
                     request.get_param_value("response_type") != "code") {
                     return send(response, error_reply(400, "invalid_request", "client"));
                 }
                 std::string code = next_secret("code");
                 // Only the redirect address is kept with the code, since this exchange checks no
                 // verifier. The separate map means a code from one site is unknown to the other.
                 feishu_codes_[code] = request.get_param_value("redirect_uri");
                 response.status = 302;
                 response.set_header("Location", redirect_target(request.get_param_value("redirect_uri"), code,
                                                                 request.get_param_value("state")));
             });
    http.Post("/auth/feishu", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        if (auto scripted = take(feishu_exchange_script_)) return send(response, *scripted);
        // With exceptions turned off, bad JSON gives a discarded value that is not an object, so
        // it ends in the 400 below.
        auto body = json::parse(request.body, nullptr, false);
        // On a non-const object, operator[] adds a null for a missing key, so an absent field
        // fails is_string() instead of throwing.
        if (!body.is_object() || !body["code"].is_string() || !body["redirect_uri"].is_string()) {
            return send(response, error_reply(400, "invalid_request", "body"));
        }
        auto code = feishu_codes_.find(body["code"].get<std::string>());
        if (code == feishu_codes_.end() || code->second != body["redirect_uri"].get<std::string>()) {
            return send(response, error_reply(400, "invalid_grant", "code or redirect_uri"));
        }
        // The code is spent only on success, unlike at the token endpoint: an exchange with the
        // wrong redirect address can be tried again.
        feishu_codes_.erase(code);
        std::string access = next_secret("access");
        std::string refresh = next_secret("refresh");
        // The lists are shared with the other site, so these tokens also work at the profile and
        // token endpoints.
        access_tokens_.push_back(access);
        refresh_tokens_.push_back(refresh);
        send(response, {200, json{{"access_token", access},
                                  {"refresh_token", refresh},
                                  {"token_type", "Bearer"},
                                  {"expires_in", expires_in_},
                                  {"sub", kSub},
                                  {"username", kUsername},
                                  {"email", kEmail}}
                                 .dump()});
    });
    // Never rotates, whatever set_rotate_refresh_tokens says: the reply carries no refresh token
    // and the old one stays valid. The hold comes before the lock, as in token_reply, but the
    // token delay does not apply here.
    http.Post("/auth/feishu/refresh", [this](const httplib::Request& request, httplib::Response& response) {
        wait_while_refreshes_held();
        std::lock_guard lock(mutex_);
        if (auto scripted = take(feishu_refresh_script_)) return send(response, *scripted);
        auto body = json::parse(request.body, nullptr, false);
        auto token = body.is_object() && body["refresh_token"].is_string() ? body["refresh_token"].get<std::string>()
                                                                              : std::string();
        if (std::find(refresh_tokens_.begin(), refresh_tokens_.end(), token) == refresh_tokens_.end()) {
            return send(response, error_reply(401, "invalid_grant", "无效的刷新令牌"));
        }
        std::string access = next_secret("access");
        access_tokens_.push_back(access);
        send(response, {200, json{{"access_token", access}, {"expires_in", expires_in_}}.dump()});
    });

    http.Put("/v1/profile/sync", [](const httplib::Request&, httplib::Response& response) { send(response, {200, "{}"}); });
    http.Post("/v1/data/upload",
              [](const httplib::Request&, httplib::Response& response) { send(response, {200, R"({"accepted":0})"}); });

    // Control from outside the process (the harness check drives the fake through these).
    http.Post("/_fake/wrong-state-once", [this](const httplib::Request&, httplib::Response& response) {
        redirect_next_with_wrong_state();
        send(response, {200, "{}"});
    });
    http.Post("/_fake/hold-refreshes", [this](const httplib::Request&, httplib::Response& response) {
        hold_refreshes();
        send(response, {200, "{}"});
    });
    http.Post("/_fake/release-refreshes", [this](const httplib::Request&, httplib::Response& response) {
        release_refreshes();
        send(response, {200, "{}"});
    });
    // The body is the bare number, such as 2, so an outside script can poll it until the expected
    // refreshes are waiting before it releases them.
    http.Get("/_fake/waiting-refreshes", [this](const httplib::Request&, httplib::Response& response) {
        send(response, {200, std::to_string(waiting_refreshes())});
    });
    http.Get("/_fake/issued", [this](const httplib::Request&, httplib::Response& response) {
        send(response, {200, json(issued()).dump()});
    });
    http.Get("/_fake/requests", [this](const httplib::Request&, httplib::Response& response) {
        json list = json::array();
        // Walks a copy, so requests arriving meanwhile neither disturb the loop nor appear in the
        // list.
        for (const auto& request : requests()) {
            list.push_back({{"method", request.method}, {"target", request.target}, {"body", request.body}});
        }
        send(response, {200, list.dump()});
    });
}

}  // namespace murmo::test
