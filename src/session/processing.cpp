// The two processing steps of a dictation, polish and translation, and the prompt pieces
// the polish step hands the language model.

#include <fmt/format.h>

#include <algorithm>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "polish/client.hpp"
#include "polish/prompt.hpp"
#include "proxy/resolve.hpp"
#include "session/manager.hpp"

namespace murmo::session {

namespace {

constexpr const char* kTarget = "murmo_lib::session::manager";
// From this many uses on a word is marked as one the model should favour most.
constexpr std::uint32_t kFrequentFrom = 5;

polish::PolishClient client_for(proxy::ChatCredentials credentials) {
    return polish::PolishClient(std::move(credentials.base_url), std::move(credentials.model),
                                std::move(credentials.api_key));
}

}  // namespace

// Drops the two spaces before a line feed, turns CRLF into LF, then strips the line feeds at the
// end. "a  \nb\r\n" becomes "a\nb\r\n", then "a\nb\n", then "a\nb". The CRLF step has to come
// before the trim, or a final "\r\n" would leave a stray carriage return.
std::string normalize_newlines(std::string_view text) {
    std::string result = base::replace_all(base::replace_all(text, "  \n", "\n"), "\r\n", "\n");
    while (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
}

// Sorts pointers, so neither the words nor the caller's order is touched; they stay valid because
// the entries are built before returning. The stable sort keeps dictionary order among equal
// counts. Frequencies 2, 7, 5, 7 come out as 7, 7, 5, 2, and the first three carry the mark.
std::vector<std::string> dictionary_hint_list(const std::vector<config::DictionaryWord>& words) {
    std::vector<const config::DictionaryWord*> ordered;
    ordered.reserve(words.size());
    for (const auto& word : words) ordered.push_back(&word);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->frequency > b->frequency; });
    std::vector<std::string> entries;
    entries.reserve(ordered.size());
    for (const auto* word : ordered) {
        auto entry = polish::prompt::format_dictionary_entry(*word);
        if (word->frequency >= kFrequentFrom) entry = std::string(polish::prompt::FREQUENCY_MARK) + entry;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// An unknown window or an empty application name yields no hint at all, rather than a heading with
// a blank entry under it.
std::optional<std::string> window_hint(const std::optional<context::WindowContext>& context) {
    if (!context || context->app_name.empty()) return std::nullopt;
    return fmt::format("## 当前上下文\n- 应用：{}", context->app_name);
}

// Every way out before a successful reply hands back the raw transcript unchanged, so a missing
// credential or a failed request costs the user the polish but not the dictated text.
std::string SessionManager::apply_polish_if_enabled(const std::string& raw_transcript) {
    if (raw_transcript.empty()) return raw_transcript;
    // One copy serves the whole step, so a settings change during the request cannot mix old and
    // new values.
    const config::AppConfig settings = state_->config->copy();
    if (!settings.polish.enabled) return raw_transcript;
    auto credentials = proxy::resolve_chat_credentials(settings, proxy::ChatMode::Polish);
    if (!credentials) {
        log::warn(kTarget, "polish: skipping ({})", credentials.error().to_string());
        return raw_transcript;
    }
    const auto words = dictionary_hint_list(settings.dictionary.words);
    const auto client = client_for(std::move(*credentials));
    const auto context = window_hint(state_->window_context->copy());
    const auto profile = polish::prompt::build_profile_hint(settings.profile);
    std::optional<std::string> clipboard;
    {
        // The inner block limits how long the clipboard history stays locked: the hint is built
        // under the lock, which is gone before the slow model request starts.
        auto entries = state_->clipboard_history->lock();
        clipboard = clipboard_history::build_clipboard_hint(*entries);
    }
    polish::PolishConfig config;
    config.enable_punctuation = settings.polish.enable_punctuation;
    config.enable_formatting = settings.polish.enable_formatting;
    config.enable_filler_removal = settings.polish.enable_filler_removal;

    const auto began = std::chrono::steady_clock::now();
    auto result = client.polish(raw_transcript, config, words, context, profile, clipboard);
    if (!result) {
        log::warn(kTarget, "polish: failed ({}), using raw transcript", result.error().to_string());
        return raw_transcript;
    }
    log::info(kTarget, "polish: done in {}ms", polish::whole_milliseconds(std::chrono::steady_clock::now() - began));
    return normalize_newlines(result->polished);
}

// Follows the same fallback rule as the polish step: the text passed in comes back unchanged when
// translation is off, has no credentials or fails.
std::string SessionManager::apply_translation_if_enabled(const std::string& text) {
    if (text.empty()) return text;
    const config::AppConfig settings = state_->config->copy();
    // Either switch is enough: the request flag turns translation on even where the setting is
    // off. The flag is only read here, not cleared.
    if (!state_->translation_requested->load() && !settings.translation.enabled) return text;
    auto credentials = proxy::resolve_chat_credentials(settings, proxy::ChatMode::Translation);
    if (!credentials) {
        log::warn(kTarget, "translation: skipping ({})", credentials.error().to_string());
        return text;
    }
    const auto client = client_for(std::move(*credentials));
    const auto began = std::chrono::steady_clock::now();
    auto result = client.translate(text, settings.translation.target_language);
    if (!result) {
        log::warn(kTarget, "translation: failed ({}), using pre-translation text", result.error().to_string());
        return text;
    }
    log::info(kTarget, "translation: done in {}ms",
              polish::whole_milliseconds(std::chrono::steady_clock::now() - began));
    // The translate reply uses the same result type as polish, so the translated text also arrives
    // in the polished field.
    return normalize_newlines(result->polished);
}

}  // namespace murmo::session
