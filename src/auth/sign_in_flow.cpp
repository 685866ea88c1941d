/*
 * Carries a sign-in from the opened browser to saved tokens and settings. `browser_round_trip`
 * yields the callback's values, and `store_sign_in` later takes the finished result, writing the
 * tokens first and the settings second. The number returned with the stored tokens identifies the
 * sign-in; comparing it under the settings lock shows whether another sign-in or a sign-out has
 * overtaken this one. Only after the settings are saved are listeners told and a sync considered.
 */
#include "auth/sign_in_flow.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <thread>

#include "config/commands/commands.hpp"
#include "auth/token_store.hpp"
#include "data_collector/uploader.hpp"
#include "proxy/endpoints.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace murmo::auth::commands::detail {

namespace {

// In UTF-8 every byte after a character's first has the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Sets the sign-in's cancel flag when the sign-in ends, however it ends.
class CancelOnExit {
public:
    // The flag must not be null, as the destructor dereferences it unchecked.
    explicit CancelOnExit(loopback::CancelFlag flag) : flag_(std::move(flag)) {}
    CancelOnExit(const CancelOnExit&) = delete;
    CancelOnExit& operator=(const CancelOnExit&) = delete;
    ~CancelOnExit() { flag_->store(true); }

private:
    loopback::CancelFlag flag_;
};

}  // namespace

// Counts UTF-8 characters, not bytes, so a cut never falls inside one: two characters of "aéb"
// take three bytes and give "aé".
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < text.size() && chars < count; ++chars) {
        ++end;
        while (end < text.size() && is_continuation(text[end])) ++end;
    }
    return std::string(text.substr(0, end));
}

// Steps back over continuation bytes to each character's first byte. With "aéb" and a count of 2,
// `start` goes from 4 to 3, then through 2 to 1, giving "éb".
std::string last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t chars = 0; start > 0 && chars < count; ++chars) {
        --start;
        while (start > 0 && is_continuation(text[start])) --start;
    }
    return std::string(text.substr(start));
}

// Without a '?', find returns npos and substr keeps the whole address.
std::string without_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

void info_with(std::string_view message, const log::Fields& fields) {
    if (log::enabled(log::Level::Info, kTarget)) log::write(log::Level::Info, kTarget, message, fields);
}

std::expected<types::CallbackResult, std::string> browser_round_trip(loopback::BoundListener listener,
                                                                     const std::string& state, const std::string& url,
                                                                     std::string_view log_prefix,
                                                                     BrowserUrlPolicy policy) {
    // Starting from the exit flag's current value means a wait begun during shutdown is already
    // cancelled.
    auto cancel = std::make_shared<std::atomic<bool>>(AUTH_LOGIN_CANCEL_ON_EXIT.load(std::memory_order_acquire));
    CancelOnExit cancel_on_exit(cancel);
    // The job owns the listener and its own copies of the state and the flag pointer, because it
    // can outlive this call when the browser fails to open.
    auto job = runtime::run_blocking([listener = std::move(listener), state, cancel]() mutable {
        return loopback::listen_for_callback(std::move(listener), state, cancel);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A failure leaves the job behind: the flag, set on the way out, ends it.
    if (auto opened = open_auth_url(url, policy); !opened) return std::unexpected(opened.error());
    log::info(kTarget, "{}: waiting for OAuth callback…", log_prefix);

    // Two kinds of failure are told apart: get() throws when the job itself broke, while a wait
    // that ended in an error returns it as a value. The optional lets the result outlive the try
    // block.
    std::optional<Result<types::CallbackResult>> finished;
    try {
        finished.emplace(job.get());
    } catch (const std::exception& error) {
        log::warn(kTarget, "{}: spawn_blocking task failed: {}", log_prefix, error.what());
        return std::unexpected(fmt::format("loopback 任务异常: {}", error.what()));
    }
    auto& outcome = *finished;
    if (!outcome) {
        log::warn(kTarget, "{}: loopback returned error: {}", log_prefix, outcome.error().to_string());
        return std::unexpected(outcome.error().to_string());
    }
    info_with(fmt::format("{}: received callback", log_prefix), {{"code_suffix", last_chars(outcome->code, 6)}});
    return std::move(*outcome);
}

std::expected<void, std::string> store_sign_in(framework::App& app, state::AppState& state,
                                               const FinishedSignIn& sign_in) {
    auto stored = persist_tokens_to_keychain(sign_in.access_token, sign_in.refresh_token);
    if (!stored) return std::unexpected(stored.error());
    const std::uint64_t this_sign_in = *stored;
    // Saturating addition keeps a huge lifetime from wrapping into the past. At time 1000, a
    // lifetime of 3600 gives 4600.
    const std::int64_t expires_at = saturating_add(now_unix(), sign_in.expires_in);
    const Json patch = {
        {"auth", {{"user", sign_in.user_value}, {"expiresAt", expires_at}, {"provider", sign_in.provider}}}};
    // Carries the error out of the locked block, so the cleanup below can run after the lock is
    // released.
    std::optional<std::string> unsaved;
    {
        // The check and the write share one lock hold. A sign-out that changes the number earlier
        // is caught here; one that changes it later must wait for this lock before clearing the
        // account, so its clearing comes last.
        auto live = state.config->lock();
        // A sign-out (or another sign-in) since the tokens were stored has ended this one.
        if (current_sign_in() != this_sign_in) {
            log::warn(kTarget, "{}: signed out while the sign-in was being stored", sign_in.log_prefix);
            return std::unexpected("登录未完成：期间已退出登录");
        }
        auto updated = config::commands::inner_update_and_persist_config(state.app_data_dir, *live, patch);
        if (!updated) unsaved = std::move(updated.error());
    }
    if (unsaved) {
        log::warn(kTarget, "{}: config persist failed: {}", sign_in.log_prefix, *unsaved);
        // A sign-in the settings do not know would be signed in without a user. (The keychain
        // is called without the settings lock.)
        (void)remove_tokens(this_sign_in);
        return std::unexpected(std::move(*unsaved));
    }
    app.emit("config:updated", nullptr);
    log::info(kTarget, "{}: complete, config:updated emitted", sign_in.log_prefix);
    start_sync_if_enabled(state);
    return {};
}

// The settings are copied under the lock and handed to the job, so the sync holds no lock while it
// runs and later changes to the settings do not reach it.
void start_sync_if_enabled(state::AppState& state) {
    config::AppConfig settings;
    std::string backend_url;
    {
        auto live = state.config->lock();
        if (!live->general.cloud_sync_enabled) return;
        settings = *live;
        backend_url = proxy::builtin_backend_url();
    }
    runtime::spawn([settings = std::move(settings), backend_url = std::move(backend_url), collector = state.data_dir] {
        data_collector::uploader::try_sync_if_logged_in(settings, collector->data_dir(), backend_url, collector);
    });
}

// Resetting the provider matters as well as the nulls: a leftover "feishu" would make a later
// sign-out skip revoking the token.
Json sign_out_patch() { return {{"auth", {{"user", nullptr}, {"expiresAt", nullptr}, {"provider", "vurn"}}}}; }

}  // namespace murmo::auth::commands::detail
