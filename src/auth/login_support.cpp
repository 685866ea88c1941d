// The small pieces the sign-ins and the refresh share: the clock, the saturating
// arithmetic on expiry times, the browser and the keychain.

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "auth/commands.hpp"
#include "auth/sign_in_flow.hpp"
#include "auth/token_store.hpp"
#include "platform/opener/opener.hpp"
#include "proxy/endpoints.hpp"

namespace murmo::auth::commands {

namespace {

// Guards the installed clock below, which is read and replaced under this lock.
std::mutex clock_mutex;
std::function<std::int64_t()> installed_clock;

std::int64_t system_unix_seconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which is reported as 0.
    return seconds < 0 ? 0 : seconds;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Why the address may not be handed to the desktop, or empty when it may. Only web
// addresses with a host qualify: a file, another handler's scheme or an argument-like text
// would make the opener do something else than show a page.
std::string url_problem(std::string_view url, BrowserUrlPolicy policy) {
    // Read as unsigned char, since a signed char would make bytes from 0x80 up negative and catch
    // them in the first comparison.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return "the address contains spaces or control characters";
    }
    const bool https = starts_with_ignoring_case(url, "https://");
    const bool http = starts_with_ignoring_case(url, "http://");
    if (!https && !http) return "only http and https addresses are opened";
    // The search cannot fail here, because one of the two prefixes has just matched.
    std::string_view rest = url.substr(url.find("://") + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return "the address carries user information";
    std::string_view host = authority.starts_with('[') ? authority : authority.substr(0, authority.find(':'));
    if (host.empty()) return "the address has no host";
    if (policy == BrowserUrlPolicy::HttpsUnlessLoopback && !https && !proxy::is_loopback_url(url)) {
        return "only https addresses (or http on this machine) are opened";
    }
    return {};
}

}  // namespace

// The clock is copied under the lock but called after it is released, so an installed clock may
// itself call set_unix_clock without a deadlock. An empty function means the system clock.
std::int64_t now_unix() {
    std::function<std::int64_t()> clock;
    {
        std::lock_guard lock(clock_mutex);
        clock = installed_clock;
    }
    return clock ? clock() : system_unix_seconds();
}

void set_unix_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(clock_mutex);
    installed_clock = std::move(clock);
}

// A sum can overflow only when both operands have the same sign, so the sign of b tells which
// limit was passed: the maximum plus 1 stays the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Subtracting a negative b moves upwards, so the limits are swapped compared with the addition:
// the minimum minus 1 stays the minimum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The address is checked before either way of opening it is tried. The open command runs only if
// the default browser could not be started, and only its error reaches the caller.
std::expected<void, std::string> open_auth_url(const std::string& url, BrowserUrlPolicy policy) {
    if (auto problem = url_problem(url, policy); !problem.empty()) {
        return std::unexpected(fmt::format("无法打开浏览器: {}", problem));
    }
    auto opener = platform::opener::current();
    if (opener->open_in_default_browser(url)) {
        detail::info_with("auth_login: opened browser via the default browser", {{"url", detail::without_query(url)}});
        return {};
    }
    auto fallback = opener->open_with_open_command(url);
    if (!fallback) return std::unexpected(fmt::format("无法打开浏览器: {}", fallback.error().detail()));
    detail::info_with("auth_login: opened browser via open(1)", {{"url", detail::without_query(url)}});
    return {};
}

// Passes on the number from store_new_sign_in unchanged. A failure gets a hint about keychain
// permission in front of the underlying error.
std::expected<std::uint64_t, std::string> persist_tokens_to_keychain(std::string_view access_token,
                                                                     std::string_view refresh_token) {
    auto stored = detail::store_new_sign_in(access_token, refresh_token);
    if (stored) return *stored;
    return std::unexpected(fmt::format(
        "{}: {}",
        "无法保存登录凭据到钥匙串，请允许访问后重试；若已拒绝，请到「系统设置 → 隐私与安全性」检查钥匙串授权",
        stored.error().to_string()));
}

}  // namespace murmo::auth::commands
